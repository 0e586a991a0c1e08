/*
 * unit_fake_sink.h --
 *
 *	A ReplySink that writes what the statement layer produces as one line
 *	of text per token, for the statement layer's unit tests.
 */

#pragma once

#include "engine.h"

#include <cstdio>
#include <string>
#include <vector>

namespace standin {

class FakeSink : public ReplySink {
  public:
    std::string log;         /* one line per token */
    bool attn = false;       /* what attention() answers */
    int64_t attn_after = -1; /* rows after which attention() turns true */
    int64_t rows = 0;
    int64_t slept_ms = 0;

    static std::string type_of(const Column &c)
    {
        static const char *const names[] = {"tinyint", "smallint", "int",
                "bigint", "bit", "real", "float", "money", "smallmoney",
                "datetime", "smalldatetime", "char", "varchar", "binary",
                "varbinary", "numeric", "decimal", "text", "image"};
        std::string s = names[static_cast<int>(c.type)];
        if (c.type == SybType::Char || c.type == SybType::VarChar
                || c.type == SybType::Binary || c.type == SybType::VarBinary) {
            s += "(" + std::to_string(c.length) + ")";
        } else if (c.type == SybType::Numeric || c.type == SybType::Decimal) {
            s += "(" + std::to_string(c.precision) + ","
                 + std::to_string(c.scale) + ")";
        }
        return s + (c.nullable ? " null" : "");
    }

    static std::string value_of(const Value &v, const Column &c)
    {
        if (v.is_null) {
            return v.has_txptr ? "NULL+ptr" : "NULL";
        }
        switch (c.type) {
        case SybType::Real:
        case SybType::Float: {
            char b[64];
            std::snprintf(b, sizeof b, "%g", v.f);
            return b;
        }
        case SybType::DateTime:
        case SybType::SmallDateTime:
            return std::to_string(v.days) + "/" + std::to_string(v.ticks);
        case SybType::Char:
        case SybType::VarChar:
        case SybType::Numeric:
        case SybType::Decimal:
            return "'" + v.bytes + "'";
        case SybType::Text:
        case SybType::Image:
        case SybType::Binary:
        case SybType::VarBinary: {
            std::string s = v.has_txptr ? "ptr:" : "";
            for (unsigned char ch : v.bytes) {
                char b[4];
                std::snprintf(b, sizeof b, "%02x", ch);
                s += b;
            }
            return s;
        }
        default:
            return std::to_string(v.i);
        }
    }

    void result_format(const std::vector<Column> &cols) override
    {
        cols_ = cols;
        log += "FMT";
        for (const Column &c : cols) {
            log += " " + c.name + ":" + type_of(c);
        }
        log += "\n";
    }
    void compute_formats(const std::vector<ComputeClause> &clauses) override
    {
        alt_ = clauses;
        for (const ComputeClause &cc : clauses) {
            log += "ALTFMT " + std::to_string(cc.id);
            for (const auto &a : cc.aggs) {
                char b[32];
                std::snprintf(b, sizeof b, " %02x@%d:", a.op, a.operand);
                log += b + type_of(a.column);
            }
            log += " by";
            for (int b : cc.by) {
                log += " " + std::to_string(b);
            }
            log += "\n";
        }
    }
    void row(const std::vector<Value> &values) override
    {
        rows++;
        log += "ROW";
        for (size_t i = 0; i < values.size(); i++) {
            log += " " + value_of(values[i], cols_[i]);
        }
        log += "\n";
    }
    void compute_row(int id, const std::vector<Value> &values) override
    {
        log += "ALTROW " + std::to_string(id);
        for (size_t i = 0; i < values.size(); i++) {
            log += " " + value_of(values[i], alt_[id - 1].aggs[i].column);
        }
        log += "\n";
    }
    void message(const Message &m) override
    {
        log += "MSG " + std::to_string(m.number) + " sev "
               + std::to_string(m.severity) + " line " + std::to_string(m.line)
               + (m.proc.empty() ? "" : " proc " + m.proc) + ": " + m.text
               + "\n";
    }
    void done(DoneKind kind, bool more, bool error, int64_t count) override
    {
        log += kind == DoneKind::Done
                       ? "DONE"
                       : (kind == DoneKind::DoneInProc ? "DONEINPROC"
                                                       : "DONEPROC");
        if (more) {
            log += " more";
        }
        if (error) {
            log += " error";
        }
        if (count >= 0) {
            log += " count " + std::to_string(count);
        }
        log += "\n";
    }
    void return_status(int32_t status) override
    {
        log += "STATUS " + std::to_string(status) + "\n";
    }
    void params(const std::vector<Column> &cols,
            const std::vector<Value> &values) override
    {
        log += "PARAMS";
        for (size_t i = 0; i < cols.size(); i++) {
            log += " " + cols[i].name + ":" + type_of(cols[i]) + "="
                   + value_of(values[i], cols[i]);
        }
        log += "\n";
    }
    void database_changed(const std::string &n, const std::string &o) override
    {
        log += "ENVDB " + n + " " + o + "\n";
    }
    bool attention() override
    {
        return attn || (attn_after >= 0 && rows >= attn_after);
    }
    bool wait_for_attention(int64_t ms) override
    {
        slept_ms += ms;
        return attn;
    }

  private:
    std::vector<Column> cols_;
    std::vector<ComputeClause> alt_;
};

} // namespace standin
