#include "StatementText.h"

#include <cstring>

namespace {

// Where a reader of SQL text stands, as far as the end of a statement is concerned. A trigger's
// body holds statements of its own; its CREATE statement ends only at a semicolon that follows
// the word END standing first in a body statement.
enum class Stage { Start, Normal, Create, TriggerBody, AfterBodySemicolon, AfterEnd };

bool IsWordByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c >= 0x80;
}

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}

bool WordIs(const std::string& text, std::size_t at, std::size_t length, const char* word) {
    if (length != std::strlen(word)) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[at + i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// The end of a quoted name or string opened at text[at], or npos when the text ends first. A
// doubled closing character stands for itself.
std::size_t QuoteEnd(const std::string& text, std::size_t at) {
    const char close = text[at] == '[' ? ']' : text[at];
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != close) {
            continue;
        }
        if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string::npos;
}

Stage AfterWord(Stage stage, const std::string& text, std::size_t at, std::size_t length) {
    switch (stage) {
        case Stage::Start:
            return WordIs(text, at, length, "CREATE") ? Stage::Create : Stage::Normal;
        case Stage::Create:
            if (WordIs(text, at, length, "TEMP") || WordIs(text, at, length, "TEMPORARY")) {
                return Stage::Create;
            }
            return WordIs(text, at, length, "TRIGGER") ? Stage::TriggerBody : Stage::Normal;
        case Stage::AfterBodySemicolon:
            return WordIs(text, at, length, "END") ? Stage::AfterEnd : Stage::TriggerBody;
        case Stage::AfterEnd:
            return Stage::TriggerBody;
        case Stage::Normal:
        case Stage::TriggerBody:
            return stage;
    }
    return stage;
}

Stage AfterOther(Stage stage) {
    switch (stage) {
        case Stage::Start:
        case Stage::Create:
            return Stage::Normal;
        case Stage::AfterBodySemicolon:
        case Stage::AfterEnd:
            return Stage::TriggerBody;
        case Stage::Normal:
        case Stage::TriggerBody:
            return stage;
    }
    return stage;
}

}  // namespace

StatementShape ReadStatementShape(const std::string& text, std::size_t* ownLength) {
    Stage stage = Stage::Start;
    bool ended = false;          // the first statement has ended at a semicolon
    std::size_t ownEnd = 0;      // where its text ends, the semicolon left out
    std::size_t lastToken = 0;   // the end of the last token that is no white space or comment
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsSpace(c)) {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            std::size_t lineEnd = text.find('\n', i);
            if (lineEnd == std::string::npos) {
                return StatementShape::Unfinished;
            }
            i = lineEnd + 1;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            std::size_t close = text.find("*/", i + 2);
            if (close == std::string::npos) {
                return StatementShape::Unfinished;
            }
            i = close + 2;
            continue;
        }
        if (ended) {
            // Only empty statements may follow the first one.
            if (c != ';') {
                if (ownLength != nullptr) {
                    *ownLength = ownEnd;
                }
                return StatementShape::OneThenMore;
            }
            ++i;
            continue;
        }
        if (c == ';') {
            if (stage == Stage::Normal || stage == Stage::Create || stage == Stage::AfterEnd) {
                ended = true;
                ownEnd = lastToken;
            } else if (stage == Stage::TriggerBody || stage == Stage::AfterBodySemicolon) {
                stage = Stage::AfterBodySemicolon;
                lastToken = i + 1;
            }
            ++i;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            std::size_t end = QuoteEnd(text, i);
            if (end == std::string::npos) {
                return StatementShape::Unfinished;
            }
            stage = AfterOther(stage);
            i = lastToken = end;
            continue;
        }
        if (IsWordByte(c)) {
            std::size_t end = i;
            while (end < text.size() && IsWordByte(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            stage = AfterWord(stage, text, i, end - i);
            i = lastToken = end;
            continue;
        }
        stage = AfterOther(stage);
        i = lastToken = i + 1;
    }
    if (!ended) {
        if (stage == Stage::Start) {
            return StatementShape::Empty;
        }
        if (stage == Stage::TriggerBody || stage == Stage::AfterBodySemicolon) {
            return StatementShape::Unfinished;
        }
        ownEnd = lastToken;
    }
    if (ownLength != nullptr) {
        *ownLength = ownEnd;
    }
    return StatementShape::One;
}
