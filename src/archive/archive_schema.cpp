/*
 * Builds the SQL that creates the archive's tables, indexes and views, for SQLite or PostgreSQL,
 * out of one description held as static data. Tables() and Views() return that description;
 * AddTable and AddView turn an entry into its CREATE statement and, for PostgreSQL, into the
 * COMMENT ON statements that follow it. TypeText and SqliteFormCheck carry what differs between
 * the stores' columns, so the description is written once. ArchiveSchemaStatements gathers
 * everything in one list that has to run in its order, since later statements refer to what
 * earlier ones made. ArchiveTables walks the same tables backwards.
 */
#include "archive_schema.h"

namespace kasse {

namespace {

// A column's type as written here; each store spells some of them its own way.
enum class Type
{
    Id, // the key that numbers itself
    Text,
    BigInt,
    Integer,
    SmallInt,
    Boolean,
    Date,
    Time,
    // Beside Id the one type that the two stores spell differently. ArchiveStore::AddPair hands it
    // over as UTC text with a trailing Z.
    Timestamp,
};

// One column, written into CREATE TABLE as name, type and constraints, in that order. The pointers
// are to string literals, so an entry owns no text.
struct Column
{
    const char* name;
    Type type;
    // An empty text means none. It must not be null, since AddTable reads its first character to
    // decide.
    const char* constraints; // after the type: NOT NULL, CHECK, REFERENCES
    // Has to stay on one line: in SQLite's statement it follows a "--", which ends at the line
    // break, so the rest of a longer text would be read as SQL. Apostrophes may be used, as Quoted
    // doubles them for PostgreSQL.
    const char* comment;
};

// Columns and constraints end up in one parenthesised list, the columns first, and share one count
// of commas in AddTable. A table without constraints, such as pairs, leaves that vector empty.
struct Table
{
    const char* name;
    const char* comment;
    std::vector<Column> columns;
    std::vector<const char*> constraints; // PRIMARY KEY, UNIQUE, FOREIGN KEY
};

struct ViewColumn
{
    // Any SQL over the aliases that the view's from introduces. Where it is the same text as name,
    // AddView writes no AS.
    const char* expression;
    const char* name;
    const char* comment;
};

struct View
{
    const char* name;
    const char* comment;
    std::vector<ViewColumn> columns;
    // Carries the word FROM itself, as AddView puts it behind the column list unchanged. It may
    // refer to views that stand earlier in Views().
    const char* from; // FROM, WHERE, GROUP BY
};

// A table stands after the tables it refers to, because PostgreSQL refuses a foreign key to a
// table that does not exist yet. pairs refers to itself through superseded_by, which is allowed
// within its own CREATE TABLE. A new table has to keep this order, also because ArchiveTables
// reverses it for dropping.
const std::vector<Table>& Tables()
{
    // The store leans on two rules here. certificate_sha256 is NOT NULL because UNIQUE takes two
    // NULLs as different, and ON CONFLICT in kAddModule would then not notice a module already
    // stored. vat_amounts hangs on records by ON DELETE CASCADE, so deleting a pair's records
    // takes their amounts along; SQLite follows that only on a connection with foreign keys
    // switched on. files belongs to the key of records because one idx may hold a record for S and
    // another for L.
    static const std::vector<Table> tables = {
        {"modules",
         "A security module as the archive knows it: its identity (tpId, tpIdNo) and the certificate it "
         "signs with. Two modules that claim one identity are two rows (view shared_identities).",
         {
             {"id", Type::Id, "", "the module's number in this archive"},
             {"tp_id", Type::Text, "NOT NULL", "the module's identity text (tpId), UTF-8"},
             {"tp_id_no", Type::BigInt, "NOT NULL CHECK (tp_id_no BETWEEN 0 AND 4294967295)",
              "the module's number (tpIdNo), four unsigned bytes"},
             {"certificate_sha256", Type::Text,
              "NOT NULL CHECK (certificate_sha256 = '' OR length(certificate_sha256) = 64)",
              "SHA-256 of the certificate's DER bytes, 64 hex digits; empty for records no known certificate "
              "verifies"},
             {"certificate", Type::Text, "NOT NULL", "the certificate, DER in Base64; empty when not known"},
         },
         {"UNIQUE (tp_id, tp_id_no, certificate_sha256)"}},
        {"pairs",
         "A journal pair as handed in: its two files, the module its zemParams block names, and how many "
         "findings the audit made in it (table findings).",
         {
             {"id", Type::Id, "", "the pair's number in this archive"},
             {"digest", Type::Text, "NOT NULL UNIQUE",
              "SHA-256 over both files as handed in: the same bytes are stored once"},
             {"name", Type::Text, "NOT NULL", "yymmddXMLExpBakNN: the file names without S or L and .xml"},
             {"s_file", Type::Text, "NOT NULL",
              "the S file as handed in (the path given to an import, the bare name of an upload); empty when "
              "it was missing"},
             {"l_file", Type::Text, "NOT NULL", "the L file, alike"},
             {"module_id", Type::BigInt, "REFERENCES modules (id)",
              "the module its zemParams block names; NULL when it names none"},
             {"closed", Type::Boolean, "NOT NULL", "both files end with their closing tag"},
             {"handed_in_at", Type::Timestamp, "NOT NULL", "when the pair was stored (UTC)"},
             {"errors", Type::Integer, "NOT NULL CHECK (errors >= 0)", "the audit's errors in the pair"},
             {"notices", Type::Integer, "NOT NULL CHECK (notices >= 0)", "the audit's notices in the pair"},
             {"superseded_by", Type::BigInt, "REFERENCES pairs (id)",
              "the same pair in a later or fuller state, whose records stand for this pair's (which are not "
              "kept twice); NULL while this pair's records count"},
         },
         {}},
        {"records",
         "One record of a pair: a sale (transaction) or a report, as the audit read it. A record in one "
         "file only, or a sale beside a report, is kept once for each file (column files).",
         {
             {"pair_id", Type::BigInt, "NOT NULL REFERENCES pairs (id) ON DELETE CASCADE",
              "the pair it is in"},
             {"idx", Type::Integer, "NOT NULL CHECK (idx >= 1)",
              "its place in the pair, counted alike in S and L, from 1"},
             {"files", Type::Text, "NOT NULL CHECK (files IN ('SL', 'S', 'L'))", "the files that hold it"},
             {"kind", Type::Text, "NOT NULL CHECK (kind IN ('transaction', 'report'))", "a sale or a report"},
             {"module_id", Type::BigInt, "REFERENCES modules (id)",
              "the module that signed it; NULL when nothing names one (a sale the module did not answer)"},
             {"seq_no", Type::BigInt, "CHECK (seq_no BETWEEN 0 AND 4294967295)",
              "a sale's sequence number (seqNoTransaction)"},
             {"report_no", Type::BigInt, "CHECK (report_no BETWEEN 0 AND 4294967295)",
              "a report's number (seqNoReport)"},
             {"first_seq", Type::BigInt, "CHECK (first_seq BETWEEN 0 AND 4294967295)",
              "the first sale a report covers (seqNoTransactionFirst)"},
             {"last_seq", Type::BigInt, "CHECK (last_seq BETWEEN 0 AND 4294967295)",
              "the last sale a report covers (seqNoTransactionLast)"},
             {"current_seq", Type::BigInt, "CHECK (current_seq BETWEEN 0 AND 4294967295)",
              "the module's sequence number when it made the report"},
             {"first_month", Type::Date, "", "a span report's first month (its first day)"},
             {"last_month", Type::Date, "", "a span report's last month (its first day)"},
             {"record_date", Type::Date, "",
              "its date as signed (the register's clock); NULL when unreadable"},
             {"record_time", Type::Time, "", "its time as signed; NULL when unreadable"},
             {"operator_id", Type::Text, "NOT NULL", "a sale's operator in identifier form, UTF-8"},
             {"training", Type::Boolean, "NOT NULL", "a training sale, left out of the totals"},
             {"items", Type::Text, "NOT NULL", "a sale's item list as encoded (itemListEncoded), Base64"},
             {"signature", Type::Text, "NOT NULL",
              "the module's signature, 96 hex digits; empty when unsigned"},
             {"verdict", Type::Text, "NOT NULL CHECK (verdict IN ('valid', 'invalid', 'unsigned'))",
              "the audit's verdict on the record itself"},
         },
         {"PRIMARY KEY (pair_id, idx, files)"}},
        {"vat_amounts",
         "A record's amounts per VAT container, in cents: a sale's turnover and VAT, a report's totals.",
         {
             {"pair_id", Type::BigInt, "NOT NULL", "the record's pair"},
             {"idx", Type::Integer, "NOT NULL", "the record's place in the pair"},
             {"files", Type::Text, "NOT NULL", "the record's files"},
             {"container", Type::SmallInt, "NOT NULL CHECK (container BETWEEN 1 AND 6)", "the VAT container"},
             {"rate_hundredths", Type::Integer, "CHECK (rate_hundredths BETWEEN 0 AND 9999)",
              "its VAT rate in hundredths of a percent (700 is 7.00 %); NULL when unreadable"},
             {"turnover_cents", Type::BigInt, "NOT NULL", "the turnover, VAT included"},
             {"turnover_neg_cents", Type::BigInt, "",
              "of it the negative turnover, where the record gives it"},
             {"vat_cents", Type::BigInt, "", "the VAT of a sale's turnover; NULL for reports"},
         },
         {"PRIMARY KEY (pair_id, idx, files, container)",
          "FOREIGN KEY (pair_id, idx, files) REFERENCES records (pair_id, idx, files) ON DELETE CASCADE"}},
        {"findings",
         "What the audit found in a pair, as kasse-verify journal reports it (docs/verify.md lists the "
         "codes).",
         {
             {"pair_id", Type::BigInt, "NOT NULL REFERENCES pairs (id) ON DELETE CASCADE", "the pair"},
             {"n", Type::Integer, "NOT NULL CHECK (n >= 1)", "the finding's order within the pair"},
             {"severity", Type::Text, "NOT NULL CHECK (severity IN ('error', 'notice'))",
              "error: something does not hold; notice: worth knowing"},
             {"code", Type::Text, "NOT NULL", "the finding's code, such as seq-gap"},
             {"file", Type::Text, "NOT NULL", "the file it names, as handed in"},
             {"record", Type::Integer, "NOT NULL CHECK (record >= 0)",
              "the record it names, from 1; 0 for the file as a whole"},
             {"message", Type::Text, "NOT NULL", "what it says, UTF-8"},
         },
         {"PRIMARY KEY (pair_id, n)"}},
    };
    return tables;
}

// A subquery for the column lists of sales and reports. It works only where the surrounding view
// calls the records table r. SUM over no rows is NULL, so a record without amounts has a NULL
// total, not 0.
constexpr const char* kRecordTotal = "(SELECT SUM(v.turnover_cents) FROM vat_amounts v WHERE v.pair_id = "
                                     "r.pair_id AND v.idx = r.idx AND v.files = r.files)";

// sale_amounts reads sales and daily_totals reads sale_amounts, so they stand in that order:
// PostgreSQL looks the names up when a view is created. sales and reports leave a record out when
// an earlier one has the same module, number and non-empty signature. If pairs 3 and 7 both hold
// signed sale 120, the row of pair 7 finds the one of pair 3 and drops out, while pair 3's stays.
// The search does not ask whether the earlier pair is superseded, so it counts on superseded pairs
// holding no records.
const std::vector<View>& Views()
{
    // A NULL module or number equals nothing in SQL, so sales without them are not matched against
    // each other and all stay listed. sequence_gaps compares a number with the one before it, or
    // with 0 for a module's first: from 1, 2 and 5 the row of 5 has previous 2, giving
    // first_missing 3, last_missing 4 and missing 2. A module whose lowest number is 4 misses 1 to
    // 3. Numbers above the highest one cannot show up. daily_totals leaves out unsigned sales but
    // counts those with the verdict invalid.
    static const std::vector<View> views = {
        {"sales",
         "Every sale handed in, once: a sale that two pairs hold (another state of the same journal) is "
         "listed from the first.",
         {
             {"m.tp_id", "tp_id", "the module's identity text"},
             {"m.tp_id_no", "tp_id_no", "the module's number"},
             {"r.module_id", "module_id", "the module (identity and certificate) in this archive"},
             {"r.seq_no", "seq_no", "the sequence number; NULL for a sale the module did not answer"},
             {"r.record_date", "sale_date", "the sale's date as signed"},
             {"r.record_time", "sale_time", "the sale's time as signed"},
             {"r.operator_id", "operator_id", "the operator"},
             {"r.training", "training", "a training sale"},
             {"r.verdict", "verdict", "the audit's verdict: valid, invalid, unsigned"},
             {kRecordTotal, "total_cents", "the sale's total over its VAT containers, VAT included"},
             {"r.signature", "signature", "the module's signature"},
             {"r.items", "items", "the item list as encoded (itemListEncoded), Base64"},
             {"p.s_file", "s_file", "the S file it came from"},
             {"r.idx", "record", "its place in that pair"},
             {"r.files", "files", "the files that hold it"},
             {"r.pair_id", "pair_id", "the pair it came from"},
         },
         "FROM records r JOIN pairs p ON p.id = r.pair_id LEFT JOIN modules m ON m.id = r.module_id "
         "WHERE r.kind = 'transaction' AND p.superseded_by IS NULL AND NOT EXISTS (SELECT 1 FROM records o "
         "WHERE o.kind = 'transaction' AND o.module_id = r.module_id AND o.seq_no = r.seq_no AND "
         "o.signature = r.signature AND o.signature <> '' AND (o.pair_id < r.pair_id OR (o.pair_id = "
         "r.pair_id AND o.idx < r.idx)))"},
        {"sale_amounts",
         "The sales of the view sales per VAT container: what a day's sums are made of.",
         {
             {"s.tp_id", "tp_id", "the module's identity text"},
             {"s.tp_id_no", "tp_id_no", "the module's number"},
             {"s.module_id", "module_id", "the module in this archive"},
             {"s.seq_no", "seq_no", "the sale's sequence number"},
             {"s.sale_date", "sale_date", "the sale's date as signed"},
             {"s.training", "training", "a training sale"},
             {"s.verdict", "verdict", "the audit's verdict on the sale"},
             {"v.container", "container", "the VAT container, 1 to 6"},
             {"v.rate_hundredths", "rate_hundredths", "the VAT rate in hundredths of a percent"},
             {"v.turnover_cents", "turnover_cents", "the turnover, VAT included"},
             {"v.vat_cents", "vat_cents", "the VAT in it"},
         },
         "FROM sales s JOIN vat_amounts v ON v.pair_id = s.pair_id AND v.idx = s.record AND v.files = "
         "s.files"},
        {"daily_totals",
         "Per module, day and VAT rate, the signed sales handed in (training sales left out) and their sums.",
         {
             {"tp_id", "tp_id", "the module's identity text"},
             {"tp_id_no", "tp_id_no", "the module's number"},
             {"module_id", "module_id", "the module in this archive"},
             {"sale_date", "sale_date", "the day, as the sales are signed"},
             {"rate_hundredths", "rate_hundredths", "the VAT rate in hundredths of a percent"},
             {"COUNT(*)", "sales", "the sales with an amount at this rate"},
             {"SUM(turnover_cents)", "turnover_cents", "their turnover at this rate, VAT included"},
             {"SUM(vat_cents)", "vat_cents", "the VAT in it"},
         },
         "FROM sale_amounts WHERE NOT training AND verdict <> 'unsigned' "
         "GROUP BY tp_id, tp_id_no, module_id, sale_date, rate_hundredths"},
        {"sequence_gaps",
         "Per module, the sequence numbers of no sale handed in, from 1 up to the highest that was: the "
         "sales a register may have kept from the books.",
         {
             {"m.tp_id", "tp_id", "the module's identity text"},
             {"m.tp_id_no", "tp_id_no", "the module's number"},
             {"g.module_id", "module_id", "the module in this archive"},
             {"g.previous + 1", "first_missing", "the first number missing"},
             {"g.seq_no - 1", "last_missing", "the last number missing"},
             {"g.seq_no - g.previous - 1", "missing", "how many are missing"},
         },
         "FROM (SELECT module_id, seq_no, COALESCE(LAG(seq_no) OVER (PARTITION BY module_id ORDER BY "
         "seq_no), "
         "0) AS previous FROM (SELECT DISTINCT module_id, seq_no FROM records WHERE kind = 'transaction' AND "
         "seq_no IS NOT NULL AND module_id IS NOT NULL) AS n) AS g JOIN modules m ON m.id = g.module_id "
         "WHERE g.seq_no > g.previous + 1"},
        {"reports",
         "Every report handed in (daily closings, spans, activation, deactivation), once, with the sales it "
         "covers and its totals.",
         {
             {"m.tp_id", "tp_id", "the module's identity text"},
             {"m.tp_id_no", "tp_id_no", "the module's number"},
             {"r.module_id", "module_id", "the module in this archive"},
             {"r.report_no", "report_no", "the report's number"},
             {"r.record_date", "report_date", "its date as signed"},
             {"r.record_time", "report_time", "its time as signed"},
             {"r.first_month", "first_month", "a span report's first month"},
             {"r.last_month", "last_month", "a span report's last month"},
             {"r.first_seq", "first_seq", "the first sale it covers"},
             {"r.last_seq", "last_seq", "the last sale it covers"},
             {"r.current_seq", "current_seq", "the module's sequence number then"},
             {kRecordTotal, "total_cents", "its turnover over the VAT containers"},
             {"r.verdict", "verdict", "the audit's verdict on the report"},
             {"p.s_file", "s_file", "the S file it came from"},
             {"r.idx", "record", "its place in that pair"},
             {"r.pair_id", "pair_id", "the pair it came from"},
         },
         "FROM records r JOIN pairs p ON p.id = r.pair_id LEFT JOIN modules m ON m.id = r.module_id "
         "WHERE r.kind = 'report' AND p.superseded_by IS NULL AND NOT EXISTS (SELECT 1 FROM records o WHERE "
         "o.kind = 'report' AND o.module_id = r.module_id AND o.report_no = r.report_no AND o.signature = "
         "r.signature AND o.signature <> '' AND (o.pair_id < r.pair_id OR (o.pair_id = r.pair_id AND o.idx < "
         "r.idx)))"},
        {"shared_identities",
         "Identities that more than one module (certificate) claims: each of them keeps books of its own.",
         {
             {"tp_id", "tp_id", "the identity text"},
             {"tp_id_no", "tp_id_no", "the number"},
             {"COUNT(*)", "modules", "how many modules claim it"},
         },
         "FROM modules WHERE certificate_sha256 <> '' GROUP BY tp_id, tp_id_no HAVING COUNT(*) > 1"},
    };
    return views;
}

// The first index fits kBefore and kAfter, which fix module_id and kind and then want the nearest
// seq_no, and the search for earlier copies in the view sales. The second fits kCurrentPairs. The
// column order matters: the columns compared for equality come first.
const char* kIndexes[] = {
    "CREATE INDEX records_by_sequence ON records (module_id, kind, seq_no)",
    "CREATE INDEX pairs_by_name ON pairs (module_id, name)",
};

// Spells a type for one store. Only Id and Timestamp differ; SQLite accepts the other names as
// they are but does not enforce them, which is why AddTable adds SqliteFormCheck.
std::string TypeText(Type type, SqlDialect dialect)
{
    const bool sqlite = dialect == SqlDialect::Sqlite;
    switch (type) {
    case Type::Id:
        // SQLite numbers a key by itself only when it is spelled exactly INTEGER PRIMARY KEY;
        // BIGINT would not do. Both forms already contain PRIMARY KEY, so an Id column gives no
        // constraints of its own.
        return sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
    case Type::Text:
        return "TEXT";
    case Type::BigInt:
        return "BIGINT";
    case Type::Integer:
        return "INTEGER";
    case Type::SmallInt:
        return "SMALLINT";
    case Type::Boolean:
        return "BOOLEAN";
    case Type::Date:
        return "DATE";
    case Type::Time:
        return "TIME";
    case Type::Timestamp:
        // With a time zone PostgreSQL takes the Z of a stored time into account; the plain type
        // would ignore it.
        return sqlite ? "TIMESTAMP" : "TIMESTAMP WITH TIME ZONE";
    }
    return "TEXT";
}

// SQLite takes any text into any column: the forms are held by checks.
std::string SqliteFormCheck(const Column& c)
{
    const std::string name = c.name;
    switch (c.type) {
    case Type::Boolean:
        // Flag in archive_store.cpp writes 1 and 0, the two values this lets in.
        return " CHECK (" + name + " IN (0, 1))";
    case Type::Date:
        return " CHECK (" + name + " IS NULL OR " + name + " = date(" + name + "))";
    case Type::Time:
        return " CHECK (" + name + " IS NULL OR " + name + " = time(" + name + "))";
    case Type::Timestamp:
        // datetime() gives NULL for a text it cannot read, and IS NOT NULL makes a plain false of
        // that, which the check refuses. A text ending in Z is read as UTC and passes.
        return " CHECK (datetime(" + name + ") IS NOT NULL)";
    default:
        return "";
    }
}

// Makes an SQL string literal by doubling every apostrophe: the module's number becomes 'the
// module''s number'. A single one would end the literal early. Both branches are std::string
// because the conditional needs one common type.
std::string Quoted(const char* text)
{
    std::string out = "'";
    for (const char* c = text; *c; ++c)
        out += *c == '\'' ? std::string("''") : std::string(1, *c);
    return out + "'";
}

// Appends the CREATE TABLE statement and, for PostgreSQL, one COMMENT ON for the table and one per
// column. For SQLite the comments go into the statement's own text, so the list grows by a single
// entry there.
void AddTable(const Table& t, SqlDialect dialect, std::vector<std::string>& out)
{
    const bool sqlite = dialect == SqlDialect::Sqlite;
    std::string text = "CREATE TABLE " + std::string(t.name) + " (";
    if (sqlite)
        text += " -- " + std::string(t.comment);
    // The last item of the list takes no comma, whether it is a column or a constraint. modules
    // has 5 columns and 1 constraint, so parts is 6: the fifth column still gets a comma (5 < 6),
    // the constraint does not (6 < 6 fails).
    const std::size_t parts = t.columns.size() + t.constraints.size();
    std::size_t part = 0;
    for (const Column& c : t.columns) {
        text += "\n  " + std::string(c.name) + " " + TypeText(c.type, dialect);
        if (*c.constraints)
            text += " " + std::string(c.constraints);
        if (sqlite)
            text += SqliteFormCheck(c);
        // The comma has to come before the comment: behind the "--" it would belong to the comment
        // and the next column would follow without a separator.
        text += ++part < parts ? "," : "";
        if (sqlite)
            text += " -- " + std::string(c.comment);
    }
    for (const char* constraint : t.constraints)
        text += "\n  " + std::string(constraint) + (++part < parts ? "," : "");
    // The line break ends the last column's "--" comment; without it the closing bracket would be
    // swallowed where a table has no constraints.
    out.push_back(text + "\n)");
    if (sqlite)
        return;
    // These come after the CREATE TABLE in the list because PostgreSQL comments only on things
    // that exist.
    out.push_back("COMMENT ON TABLE " + std::string(t.name) + " IS " + Quoted(t.comment));
    for (const Column& c : t.columns)
        out.push_back("COMMENT ON COLUMN " + std::string(t.name) + "." + c.name + " IS " + Quoted(c.comment));
}

// Works as AddTable does: comments inside the text for SQLite, COMMENT ON statements for
// PostgreSQL. The view's columns take no types, since they follow from the expressions.
void AddView(const View& v, SqlDialect dialect, std::vector<std::string>& out)
{
    const bool sqlite = dialect == SqlDialect::Sqlite;
    std::string text = "CREATE VIEW " + std::string(v.name) + " AS";
    if (sqlite)
        text += " -- " + std::string(v.comment);
    text += "\nSELECT";
    for (std::size_t i = 0; i < v.columns.size(); ++i) {
        const ViewColumn& c = v.columns[i];
        text += "\n  " + std::string(c.expression);
        // Compares the texts, not the pointers. m.tp_id gets AS tp_id, while the tp_id of
        // daily_totals is written without an alias.
        if (std::string(c.expression) != c.name)
            text += " AS " + std::string(c.name);
        text += i + 1 < v.columns.size() ? "," : "";
        if (sqlite)
            text += " -- " + std::string(c.comment);
    }
    // The line break is needed here too, or FROM would stand in the last column's comment.
    out.push_back(text + "\n" + v.from);
    if (sqlite)
        return;
    out.push_back("COMMENT ON VIEW " + std::string(v.name) + " IS " + Quoted(v.comment));
    for (const ViewColumn& c : v.columns)
        out.push_back("COMMENT ON COLUMN " + std::string(v.name) + "." + c.name + " IS " + Quoted(c.comment));
}

} // namespace

// Tables come first, then the indexes on them, then the views that read them. The statements carry
// no IF NOT EXISTS, so they are for a database that holds none of these things;
// ArchiveStore::Create runs them within Migrate's transaction.
std::vector<std::string> ArchiveSchemaStatements(SqlDialect dialect)
{
    std::vector<std::string> out;
    for (const Table& t : Tables())
        AddTable(t, dialect, out);
    for (const char* index : kIndexes)
        out.emplace_back(index);
    for (const View& v : Views())
        AddView(v, dialect, out);
    // archive_version is not among Tables(), as Migrate creates it before it runs this list. The
    // comment needs the table to be there already.
    if (dialect == SqlDialect::Postgres)
        out.emplace_back("COMMENT ON TABLE archive_version IS 'The versions of this schema the archive went "
                         "through; the highest is its version.'");
    return out;
}

// Gives the names in reverse of their creation: findings, vat_amounts, records, pairs, modules. A
// table that refers to another is thus dropped before it. Neither the views nor archive_version
// are in the list.
std::vector<std::string> ArchiveTables()
{
    std::vector<std::string> names;
    for (auto t = Tables().rbegin(); t != Tables().rend(); ++t)
        names.emplace_back(t->name);
    return names;
}

} // namespace kasse
