# fetch_dbd_sybase.pl --
#
#	DBD::Sybase (FreeTDS CT-Library) in the row benchmark:
#	fetchrow_arrayref over the benchmark rows, or over every column of
#	the table BENCH_TABLE names. TDS 5.0, or the version TDSVER names
#	when it is set (7.4 against the SQL Server family).
#
#	perl fetch_dbd_sybase.pl host port user password rows check
#
#	Prints "rows R crc C" as fetch_dblib does.

use strict;
use warnings;
use DBI;
use Compress::Zlib qw(crc32);

my ($host, $port, $user, $password, $rows, $check) = @ARGV;
my $level = $ENV{TDSVER} ? "" : "tdsLevel=CS_TDS_50;";
my $dbh = DBI->connect(
    "dbi:Sybase:host=$host;port=$port;${level}serverType=OTHER",
    $user, $password, {RaiseError => 1, PrintError => 0});
my $columns = $ENV{BENCH_TABLE}
    ? "* from $ENV{BENCH_TABLE}"
    : "id, name, amount, price, stamp from bench_rows";
my $sth = $dbh->prepare("select $columns where id <= " . int($rows));
$sth->execute;
my $n = 0;
my $crc = 0;
if ($check) {
    while (my $row = $sth->fetchrow_arrayref) {
        $crc = crc32("$row->[0]\t$row->[1]\n", $crc);
        $n++;
    }
} else {
    while (my $row = $sth->fetchrow_arrayref) {
        $n++;
    }
}
print "rows $n crc $crc\n";
$dbh->disconnect;
