// Questions asked in a conversation, where one shell per database answers them in turn: each
// answer must be the one a shell of its own would have given (its lines, whether it failed, the
// words of its error), a failure must stay with its question, and a shell that dies mid-answer
// must fail that question with its reason and leave the next one to a new shell.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "repair/shell/ShellQuery.h"
#include "support/Database.h"
#include "support/TestShell.h"

using namespace testing_support;

namespace {

struct Question {
    const char* name;
    std::string sql;
    bool write = false;  // through Execute
};

struct Answer {
    bool clean = false;
    std::vector<std::string> lines;
    std::wstring error;
};

class ShellConversation : public ::testing::Test {
protected:
    ShellConversation() {
        Database db(tool_.Folder() / L"plain.db");
        db.Exec("CREATE TABLE a(x, y); INSERT INTO a VALUES (1, 'one'), (2, NULL), (3, 'th|ree');"
                "CREATE TABLE b(z); CREATE TABLE c(w); INSERT INTO c VALUES (7);"
                "CREATE TRIGGER t AFTER INSERT ON a BEGIN INSERT INTO b VALUES ('fired'); END;");
        // A definition SQLite cannot parse: only a tolerant reading loads the schema.
        Database broken(tool_.Folder() / L"broken.db");
        broken.Exec("CREATE TABLE a(x); INSERT INTO a VALUES (5); CREATE TABLE b(y);"
                    "PRAGMA writable_schema=ON;"
                    "UPDATE sqlite_schema SET sql = 'CREATE TABLE b(' WHERE name = 'b';");
    }

    Answer Ask(const std::wstring& database, const Question& question) {
        Answer answer;
        if (question.write) {
            answer.clean = Execute(tool_.shell(), database, question.sql);
            return answer;
        }
        QueryResult result = Query(tool_.shell(), database, question.sql);
        answer.clean = result.Succeeded();
        answer.lines = result.lines;
        answer.error = answer.clean ? L"" : result.run.FirstError();
        return answer;
    }

    // Each question asked in a shell of its own, then all of them again from a copy of the
    // database in one conversation: the answers must be the same, one by one.
    void ExpectTheSameAnswers(const std::wstring& name, const std::vector<Question>& questions) {
        const std::wstring alone = name + L".alone";
        const std::wstring talked = name + L".talked";
        std::filesystem::copy_file(tool_.Folder() / name, tool_.Folder() / alone);
        std::filesystem::copy_file(tool_.Folder() / name, tool_.Folder() / talked);
        std::vector<Answer> expected;
        for (const Question& question : questions) {
            expected.push_back(Ask(alone, question));
        }
        const unsigned startsBefore = tool_.shell().job().Starts();
        std::size_t failures = 0;
        {
            Shell::Conversation talk(tool_.shell());
            for (std::size_t i = 0; i < questions.size(); ++i) {
                SCOPED_TRACE(questions[i].name);
                const Answer answer = Ask(talked, questions[i]);
                EXPECT_EQ(answer.clean, expected[i].clean);
                EXPECT_EQ(answer.lines, expected[i].lines);
                EXPECT_EQ(answer.error, expected[i].error);
                failures += answer.clean || i + 1 == questions.size() ? 0 : 1;
            }
        }
        EXPECT_EQ(tool_.shell().job().Starts() - startsBefore, 1 + failures)
            << "one shell, and one more for the question after each that ended it";
    }

    TestShell tool_;
};

TEST_F(ShellConversation, EachQuestionIsAnsweredAsInAShellOfItsOwn) {
    ExpectTheSameAnswers(
        L"plain.db",
        {{"rows with the separator in a value", "SELECT x, y FROM a ORDER BY x;"},
         {"no rows", "SELECT * FROM b;"},
         {"a value that looks like the shell's mark",
          "SELECT 'kvx answer 00000000000000000000000000000000'; SELECT 'x' || char(10) || "
          "'kvx answer 0123456789abcdef0123456789abcdef' || char(10);"},
         {"a question left without its last semicolon", "SELECT count(*) FROM a"},
         {"an answer over many reads",
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
          " SELECT i, printf('%.30c', 'x') FROM n;"},
         {"a failing question", "SELECT * FROM missing;"},
         {"the next question after a failure", "SELECT w FROM c;"},
         {"a failure after rows", "SELECT x FROM a; SELECT * FROM missing; SELECT 1;"},
         {"a write, with the triggers off", "INSERT INTO a VALUES (4, 'four');", true},
         {"the write seen, and no trigger fired", "SELECT count(*) FROM a; SELECT count(*) FROM b;"},
         {"a write that fails", "BEGIN; INSERT INTO missing VALUES (1); COMMIT;", true},
         {"nothing of the failed write", "SELECT count(*) FROM a;"},
         {"a settings line the tolerant reading prints",
          std::string(kTolerantSchemaSql) + "SELECT 'tagged', x FROM a ORDER BY x;"}});
}

// A tolerant reading stays with its session; the strict question after it reads the schema
// again, strictly, and fails as it would alone.
TEST_F(ShellConversation, AStrictQuestionAfterATolerantOneReadsTheSchemaStrictly) {
    const std::string tolerant = std::string(kTolerantSchemaSql) + "SELECT 'row', x FROM a;";
    ExpectTheSameAnswers(L"broken.db", {{"tolerant", tolerant},
                                        {"strict after tolerant", "SELECT x FROM a;"},
                                        {"tolerant again", tolerant},
                                        {"strict again", "SELECT count(*) FROM sqlite_schema;"}});
}

// A shell that faults in the middle of its answer: that question fails, with the crash as its
// reason, and the next one is answered by a new shell.
TEST_F(ShellConversation, AShellThatDiesMidAnswerFailsThatQuestionOnly) {
    Shell::Conversation talk(tool_.shell());
    const std::wstring database = tool_.Folder() / L"plain.db";
    ASSERT_TRUE(Query(tool_.shell(), database, "SELECT 1;").Succeeded());
    std::thread crash([this] {
        ::Sleep(500);
        EXPECT_GT(CrashTheShellsOf(tool_.shell().job()), 0);
    });
    const QueryResult endless = Query(
        tool_.shell(), database,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n;");
    crash.join();
    EXPECT_FALSE(endless.Succeeded());
    EXPECT_TRUE(endless.run.Crashed());
    EXPECT_NE(endless.run.FirstError().find(L"crash"), std::wstring::npos) << endless.run.FirstError();
    const QueryResult next = Query(tool_.shell(), database, "SELECT w FROM c;");
    EXPECT_TRUE(next.Succeeded());
    EXPECT_EQ(next.lines, std::vector<std::string>{"7"});
}

// A reading question never makes a file: a database another program removed fails its
// question, as it would in a shell of its own, and stays gone.
TEST_F(ShellConversation, ADatabaseThatIsGoneFailsItsReadingAndStaysGone) {
    const std::filesystem::path gone = tool_.Folder() / L"gone.db";
    const QueryResult alone = Query(tool_.shell(), gone.wstring(), "SELECT 1;");
    Shell::Conversation talk(tool_.shell());
    const QueryResult talked = Query(tool_.shell(), gone.wstring(), "SELECT 1;");
    EXPECT_FALSE(talked.Succeeded());
    EXPECT_EQ(talked.run.FirstError(), alone.run.FirstError());
    EXPECT_FALSE(std::filesystem::exists(gone));
}

// The conversation's end closes its shells: the files they held can be removed at once.
TEST_F(ShellConversation, ItsEndLeavesNoFileOpen) {
    const std::filesystem::path database = tool_.Folder() / L"plain.db";
    {
        Shell::Conversation talk(tool_.shell());
        ASSERT_TRUE(Query(tool_.shell(), database.wstring(), "SELECT count(*) FROM a;").Succeeded());
    }
    EXPECT_TRUE(::DeleteFileW(database.c_str())) << ::GetLastError();
}

}  // namespace
