// Reading a stored definition the way a replay of the export would: where its first statement
// ends, and what follows it.
#include <gtest/gtest.h>

#include "repair/rebuild/SchemaMatch.h"
#include "repair/rebuild/StatementText.h"

namespace {

// The first statement is held without its closing semicolon. For Unfinished and Empty the field is
// left blank and not compared.
struct ShapeCase {
    std::string text;
    StatementShape shape;
    std::string own;  // the first statement, where there is one
};

// Semicolons inside quotes, brackets, backticks and comments end nothing, and stray ones after the
// first statement add no second. A line comment needs its newline to count as finished, since
// whatever followed it in a script would become part of the comment. Within a trigger, the END
// that closes it comes right after a semicolon: in "then 2 end; end;" the first closes the CASE
// and the second the trigger.
const ShapeCase kShapeCases[] = {
    {"CREATE TABLE t(a)", StatementShape::One, "CREATE TABLE t(a)"},
    {"CREATE TABLE t(a);", StatementShape::One, "CREATE TABLE t(a)"},
    {"CREATE TABLE t(a);; ;\n", StatementShape::One, "CREATE TABLE t(a)"},
    {"CREATE TABLE t(a) -- note\n", StatementShape::One, "CREATE TABLE t(a)"},
    {"CREATE TABLE t(a) /* ; */", StatementShape::One, "CREATE TABLE t(a)"},
    {"CREATE TABLE t(a DEFAULT ';', b CHECK (b <> \"x;\"))", StatementShape::One,
     "CREATE TABLE t(a DEFAULT ';', b CHECK (b <> \"x;\"))"},
    {"CREATE TABLE [a;b](c); CREATE TABLE `d;e`(f)", StatementShape::OneThenMore,
     "CREATE TABLE [a;b](c)"},
    {"CREATE TABLE 'it''s;'(a)", StatementShape::One, "CREATE TABLE 'it''s;'(a)"},
    {"CREATE VIEW V AS SELECT 1; DELETE FROM KORVANEL_RECORDS WHERE ID > 100;"
     " UPDATE KORVANEL_CATEGORIES SET NAME='x'",
     StatementShape::OneThenMore, "CREATE VIEW V AS SELECT 1"},
    {"CREATE TABLE t(a);\nDROP TABLE u", StatementShape::OneThenMore, "CREATE TABLE t(a)"},
    {"CREATE TRIGGER T AFTER INSERT ON R BEGIN UPDATE R SET A = 1; INSERT INTO L VALUES (1); END",
     StatementShape::One,
     "CREATE TRIGGER T AFTER INSERT ON R BEGIN UPDATE R SET A = 1; INSERT INTO L VALUES (1); END"},
    {"create temp trigger T after insert on R begin select case when 1 then 2 end; end;"
     " DELETE FROM R",
     StatementShape::OneThenMore,
     "create temp trigger T after insert on R begin select case when 1 then 2 end; end"},
    {"CREATE VIEW v AS SELECT 'abc", StatementShape::Unfinished, ""},
    {"CREATE VIEW v AS SELECT 1 --", StatementShape::Unfinished, ""},
    {"CREATE VIEW v AS SELECT 1 /* x", StatementShape::Unfinished, ""},
    {"CREATE TABLE [open(a)", StatementShape::Unfinished, ""},
    {"CREATE TRIGGER T AFTER INSERT ON R BEGIN SELECT 1;", StatementShape::Unfinished, ""},
    {"", StatementShape::Empty, ""},
    {"  -- only a remark\n", StatementShape::Empty, ""},
};

TEST(StatementText, FindsWhereTheFirstStatementEndsAndWhatFollows) {
    for (const ShapeCase& testCase : kShapeCases) {
        // A start value beyond the length of each text: if it were left unset, substr would return
        // the whole text, and the cases with something after the first statement would fail. For
        // "CREATE TABLE t(a);" the right value is 17, which leaves the semicolon out.
        std::size_t own = 12345;
        StatementShape shape = ReadStatementShape(testCase.text, &own);
        EXPECT_EQ(static_cast<int>(shape), static_cast<int>(testCase.shape)) << testCase.text;
        if (shape == StatementShape::One || shape == StatementShape::OneThenMore) {
            EXPECT_EQ(testCase.text.substr(0, own), testCase.own) << testCase.text;
        }
    }
}

TEST(StatementText, ZeroBytesAndCarriageReturnsAreJustText) {
    // The length is given because the text holds a zero byte. Without it the string would end
    // after 'x, 27 characters in, with its quote still open.
    const std::string withNul("CREATE TABLE t(a DEFAULT 'x\0;y')", 32);
    EXPECT_EQ(ReadStatementShape(withNul), StatementShape::One);
    EXPECT_EQ(ReadStatementShape("CREATE TABLE \"a\rb\"(x CHECK (x <> '\r'))"),
              StatementShape::One);
}

TEST(StoredDefinitionText, WritesTheWordsBeforeTheNameAsSQLiteStoresThem) {
    // SQLite stores its own words up to the object's name and keeps the text from there on. So
    // TEMP, IF NOT EXISTS and odd spacing disappear, while UNIQUE and VIRTUAL stay. The carriage
    // return between CREATE and UNIQUE is replaced, but the one within the view's value is kept.
    // Text that is not a CREATE statement comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"create  table  IF NOT EXISTS \"x\"(a)", "CREATE TABLE \"x\"(a)"},
        {"CREATE TEMP TABLE t(a)", "CREATE TABLE t(a)"},
        {"CREATE\r\nUNIQUE INDEX i ON t(a)", "CREATE UNIQUE INDEX i ON t(a)"},
        {"CREATE VIRTUAL TABLE f USING fts5(a)", "CREATE VIRTUAL TABLE f USING fts5(a)"},
        {"CREATE VIEW v AS SELECT 'a\rb'", "CREATE VIEW v AS SELECT 'a\rb'"},
        {"SELECT 1", "SELECT 1"},
    };
    for (const auto& [text, stored] : cases) {
        EXPECT_EQ(StoredDefinitionText(text), stored) << text;
    }
}

}  // namespace
