# peers_dbd.pl --
#
#	DBD::Sybase (CT-Library) against kestrin-standin, one case per run:
#	prints what the client saw, one line per result, for peers.tcl to
#	compare. The Sybase family is reached on TDS 5.0; the SQL Server
#	family on the TDS version TDSVER names (7.4), where placeholders go
#	through sp_prepare and sp_execute.
#
#	Usage: TDSVER=5.0|7.4 perl peers_dbd.pl HOST PORT PASSWORD CASE
#		sybase|mssql

use strict;
use warnings;
use DBI;

my ($host, $port, $password, $case, $family) = @ARGV;
my @messages;
my $dsn = "dbi:Sybase:host=$host;port=$port";
$dsn .= ";tdsLevel=CS_TDS_50;serverType=OTHER" if $family eq 'sybase';
my $dbh = DBI->connect($dsn,
    "sa", $password, {PrintError => 0, RaiseError => 0, AutoCommit => 1,
        syb_err_handler => sub {
            my ($err, $sev, $state, $line, $server, $proc, $msg) = @_;
            # Only the server's messages, not the client library's.
            push @messages, "msg $err sev $sev: $msg" if $server;
            return $sev > 10 ? 1 : 0;
        }});
if (!$dbh) {
    print "connect failed: $DBI::errstr\n";
    exit 1;
}

sub show { print join('|', map { defined $_ ? $_ : 'NULL' } @_), "\n"; }

# Every result set of a statement handle, with its result type.
sub all_results {
    my ($sth) = @_;
    do {
        while (my $r = $sth->fetchrow_arrayref) {
            show($sth->{syb_result_type}, @$r);
        }
    } while ($sth->{syb_more_results});
}

if ($case eq 'connect') {
    show(@{$dbh->selectrow_arrayref("select db_name(), \@\@spid > 0")});
} elsif ($case eq 'types') {
    $dbh->do(q{create table #ty (i int, si smallint, ti tinyint, bi bigint,
        b bit, r real null, f float null, m money null, sm smallmoney null,
        d datetime null, sd smalldatetime null, c char(5) null,
        v varchar(20) null, vb varbinary(8) null, n numeric(10,2) null,
        t text null)});
    $dbh->do(q{insert #ty values (-7, 300, 255, 9000000000, 1, 1.5, -2.25,
        1234.5678, -5.5, '2024-02-29 13:45:30.500', '2024-02-29 13:45',
        'ab', 'it''s', 0x00ff10, 12345678.91, 'long text')});
    $dbh->do(q{insert #ty (i, si, ti, bi, b) values (0, 0, 0, 0, 0)});
    $dbh->{syb_binary_images} = 1;
    my $sth = $dbh->prepare("select * from #ty order by i");
    $sth->execute;
    while (my $r = $sth->fetchrow_arrayref) {
        show(@$r);
    }
    show(@{$sth->{syb_types}});
} elsif ($case eq 'results') {
    my $sth = $dbh->prepare(q{select 1 as a select 'x' as b, 'y' as c
        update #none set a = 1});
    $sth->execute;
    all_results($sth);
    show(@messages);
} elsif ($case eq 'messages') {
    $dbh->do("print 'hello from the server'");
    my $r = $dbh->selectall_arrayref("select * from nothere");
    show(defined $r ? 'rows' : 'failed');
    # SQL Server knows only the parenthesised form.
    $dbh->do($family eq 'sybase' ? "raiserror 50001 'boom'"
        : "raiserror('boom', 16, 1)");
    show($_) for @messages;
} elsif ($case eq 'procedure') {
    $dbh->do(q{create procedure p_dbd @a int, @b int output,
        @c varchar(20) output as
        select @b = @a * 2
        select @c = 'got ' + convert(varchar, @a)
        select 'row' as r, @a as a
        return 7}) or die $DBI::errstr;
    my $sth = $dbh->prepare('exec p_dbd @a = ?, @b = ? output, @c = ? output');
    $sth->bind_param(1, 5);
    $sth->bind_param(2, 0);
    $sth->bind_param(3, 'x');
    $sth->execute or die $DBI::errstr;
    all_results($sth);
    $sth = $dbh->prepare('exec p_dbd @a = ?, @b = ? output, @c = ? output');
    $sth->execute(21, 0, '');
    all_results($sth);
    $sth = $dbh->prepare('exec nosuch @a = ?');
    show($sth->execute(1) ? 'ran' : 'failed');
    show(@messages);
} elsif ($case eq 'prepared') {
    $dbh->do("create table #p (a int, b varchar(30) null, f float null)");
    my $ins = $dbh->prepare("insert #p values (?, ?, ?)");
    $ins->execute(1, "one", 1.5);
    $ins->execute(2, "it's ? not a placeholder", undef);
    $ins->execute(3, undef, -0.25);
    my $sel = $dbh->prepare("select a, b, f from #p where a >= ? order by a");
    for my $min (2, 3) {
        $sel->execute($min);
        while (my $r = $sel->fetchrow_arrayref) {
            show($min, @$r);
        }
    }
    show(scalar @{$dbh->selectall_arrayref(
        "select * from #p where b = ?", {}, "one")});
    show(@messages);
} elsif ($case eq 'described') {
    # The prepare describes each placeholder from the column it meets, and
    # an execute answers as a procedure: a select that finds nothing ends
    # the reply without leaving the library waiting.
    $dbh->do("create table #d (name varchar(10), age int)");
    $dbh->do("insert #d values ('ann', 30)");
    my $sth = $dbh->prepare("select name, age from #d where age = ?");
    for my $age (99, 30) {
        $sth->execute($age);
        my $rows = $sth->fetchall_arrayref;
        show($age, scalar @$rows, map { @$_ } @$rows);
    }
    $sth = $dbh->prepare("select name from #d where ? < age");
    $sth->execute(29);
    while (my $r = $sth->fetchrow_arrayref) {
        show(@$r);
    }
    show(@messages);
}
$dbh->disconnect;
