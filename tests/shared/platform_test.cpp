// Windows argument quoting for the elevated copy, checked against a reference parser of the
// CommandLineToArgvW rules, and the no-op behaviour of the platform layer elsewhere.
#include "shared/platform.h"

#include <gtest/gtest.h>

namespace corvalo {
namespace {

// Splits a parameter string as CommandLineToArgvW (and the MSVC runtime) split every word after
// the program name: blanks and tabs separate words outside quotes; 2n backslashes before a quote
// give n backslashes and the quote toggles quoting; 2n+1 give n backslashes and a literal
// quote; other backslashes are literal; "" inside quotes is a literal quote.
QStringList split_like_windows(const QString& line) {
    QStringList words;
    QString word;
    bool in_word = false;
    bool in_quotes = false;
    const qsizetype size = line.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = line[i];
        if (!in_quotes && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (in_word) words << word;
            word.clear();
            in_word = false;
            ++i;
            continue;
        }
        in_word = true;
        if (c == QLatin1Char('\\')) {
            qsizetype run = 0;
            while (i < size && line[i] == QLatin1Char('\\')) {
                ++run;
                ++i;
            }
            const bool before_quote = i < size && line[i] == QLatin1Char('"');
            word += QString(before_quote ? run / 2 : run, QLatin1Char('\\'));
            if (before_quote && run % 2 == 1) {
                word += QLatin1Char('"');
                ++i;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (in_quotes && i + 1 < size && line[i + 1] == QLatin1Char('"')) {
                word += QLatin1Char('"');
                i += 2;
            } else {
                in_quotes = !in_quotes;
                ++i;
            }
            continue;
        }
        word += c;
        ++i;
    }
    if (in_word) words << word;
    return words;
}

const QString kProgram = QStringLiteral(R"(C:\Program Files\Corvalo\Corvalo.exe)");

TEST(ElevationParameters, ProgramWithoutArgumentsIsItsQuotedPathAndOneBlank) {
    EXPECT_EQ(build_elevation_parameters({kProgram}),
              QStringLiteral(R"("C:\Program Files\Corvalo\Corvalo.exe" )"));
}

TEST(ElevationParameters, ArgumentsAreQuotedAndSeparatedBySingleBlanks) {
    EXPECT_EQ(build_elevation_parameters({kProgram, QStringLiteral("a b"), QStringLiteral("c")}),
              QStringLiteral(R"("C:\Program Files\Corvalo\Corvalo.exe" "a b" "c")"));
    EXPECT_EQ(build_elevation_parameters({}), QString());
}

TEST(QuoteWindowsArgument, EscapesQuotesAndTheBackslashesBeforeThem) {
    struct Case {
        const char* raw;
        const char* quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"two words", R"("two words")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\a\b)", R"("C:\a\b")"},     // backslashes not before a quote stay single
        {R"(C:\dir\)", R"("C:\dir\\")"},  // a trailing run is doubled
        {R"(C:\dir\\)", R"("C:\dir\\\\")"},
        {R"(a\"b)", R"("a\\\"b")"},  // n backslashes + quote -> 2n+1 + quote
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(")", R"("\"")"},
        {"Клип 01.mov", "\"Клип 01.mov\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_windows_argument(QString::fromUtf8(c.raw)), QString::fromUtf8(c.quoted))
            << c.raw;
    }
}

TEST(ElevationParameters, EveryArgumentSurvivesTheWindowsParserUnchanged) {
    const QStringList nasty = {
        QString(),
        QStringLiteral(" "),
        QStringLiteral("two words"),
        QStringLiteral("\t tab and blanks \t"),
        QStringLiteral(R"(")"),
        QStringLiteral(R"("")"),
        QStringLiteral(R"(x" "--evil)"),
        QStringLiteral(R"(x" --evil ")"),
        QStringLiteral(R"(\)"),
        QStringLiteral(R"(\\)"),
        QStringLiteral(R"(\")"),
        QStringLiteral(R"(\\")"),
        QStringLiteral(R"(a\\\"b)"),
        QStringLiteral(R"(C:\Program Files\)"),
        QStringLiteral(R"(\\server\share\clip 1.mov)"),
        QStringLiteral(R"(trailing quote")"),
        QStringLiteral("line\nbreak"),
        QStringLiteral("Съёмка «день 2»\\"),
        QStringLiteral("& | < > ^ %PATH% !x!"),
    };
    QStringList command_line = {kProgram};
    command_line += nasty;
    EXPECT_EQ(split_like_windows(build_elevation_parameters(command_line)), command_line);
    for (const QString& argument : nasty) {
        EXPECT_EQ(split_like_windows(quote_windows_argument(argument)), QStringList{argument})
            << argument.toStdString();
    }
}

TEST(PlatformElsewhere, NothingHappensOutsideWindows) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows behaviour";
#else
    EXPECT_EQ(NO_WINDOW, 0u);
    check_and_request_admin({kProgram, QStringLiteral("arg")});  // returns: no elevation, no exit
    platform_message_beep();
    platform_message_beep(false);
    SUCCEED();
#endif
}

}  // namespace
}  // namespace corvalo
