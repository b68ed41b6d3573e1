/*
 * Feeds short and generated scene texts to the tokenizer and compares the words, line counts, word
 * places, numbers and errors that come back with tables of expected results. Most tests wrap a
 * string in a small reader, set the line count to 1 where lines matter, and read token after token
 * until an empty one marks the end of the input. Two stream buffers written for the tests replace
 * the string where the way bytes arrive matters: one gives a single byte per read, the other
 * throws. The number tests call the parser directly and also go through the typed readers, whose
 * errors are checked by class and code.
 */
#include "scene/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <ios>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "scene/read_fixture.h"

namespace vantrel {
namespace {

using testing::expect_fatal;
using testing::fatal_of;

// Owns both the text stream and the input that reads it, so a test needs one object per text. The
// input sits on the heap because of its large buffer.
struct Reader {
    explicit Reader(const std::string& text)
        : stream(text), input(std::make_unique<SceneInput>(stream)) {}
    // Declared before `input`, since members are constructed in this order and the input is built
    // on the stream; it is also destroyed after it.
    std::istringstream stream;
    std::unique_ptr<SceneInput> input;
};

// Every token up to the end of the input.
std::vector<std::string> tokens_of(const std::string& text) {
    Reader reader(text);
    std::vector<std::string> tokens;
    // One token is reused for the whole text, so each word must be copied out before the next read
    // replaces it.
    Token token;
    for (;;) {
        reader.input->read_token(token);
        // The characters are followed by a NUL at index `length`, and that holds for the empty
        // token at the end as well, because the check comes before the break.
        EXPECT_EQ(token.text[token.length], '\0');
        if (token.empty()) break;
        tokens.emplace_back(token.view());
    }
    // An empty token and the end-of-input flag have to agree: the loop leaves only on an empty
    // token, and by then the flag must be set.
    EXPECT_TRUE(reader.input->at_end_of_input());
    return tokens;
}

TEST(TokenizerTest, CutsInputIntoUpperCaseTokens) {
    // Seven more than the 63 characters one token can hold, so the word comes back as two tokens,
    // of 63 and 7.
    const std::string seventy(70, 'q');
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    // Parentheses are words of their own, while '=', ';', ',', tabs and spaces only separate. So
    // "x_res=640" gives two tokens and "((a)b(" gives six. A closing brace outside a comment is an
    // ordinary character, and only ASCII letters change case: the byte 0xe9 stays as it is. The
    // text with a NUL inside is built with an explicit length, as a plain literal would stop at
    // the NUL.
    const std::vector<Case> cases = {
        {"SPHERE(POS(1,2,3)", {"SPHERE", "(", "POS", "(", "1", "2", "3", ")"}},
        {"x_res=640", {"X_RES", "640"}},
        {"a;b,c\td  e", {"A", "B", "C", "D", "E"}},
        {"file.tga", {"FILE.TGA"}},
        {"((a)b(", {"(", "(", "A", ")", "B", "("}},
        {"a}b \"q\" -x+", {"A}B", "\"Q\"", "-X+"}},
        // Nested comments: the inner closing brace does not end the outer comment.
        {"{ outer { inner } still outer } lamp", {"LAMP"}},
        // A comment is no separator inside a word.
        {"RAD{note}IUS", {"RADIUS"}},
        {"RAD{note}  IUS", {"RADIUS"}},
        {"RADIUS {note} 5", {"RADIUS", "5"}},
        {"a{x}(", {"A", "("}},
        {"{ never closed", {}},
        {"", {}},
        // Line ends: CR LF reads as LF, a lone CR is an ordinary character.
        {"ab\r\ncd\r\n", {"AB", "CD"}},
        {"ab\rcd\r", {"AB\rCD\r"}},
        // Ctrl-Z ends the input.
        {"ab\x1A cd", {"AB"}},
        {"ab \x1A\n cd", {"AB"}},
        {std::string("a\0b", 3), {std::string("A\0B", 3)}},
        {"caf\xe9 \xff", {"CAF\xe9", "\xff"}},
        // A word of 70 characters is cut after 63.
        {seventy, {std::string(63, 'Q'), std::string(7, 'Q')}},
        {std::string(63, 'q') + "(", {std::string(63, 'Q'), "("}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens_of(c.text), c.tokens);
    }
}

TEST(TokenizerTest, CountsEveryNewlineConsumed) {
    // Each token with the line number after it has been read: a token that ends at a newline
    // has already counted it; newlines inside comments count too.
    const std::string text = "a\nb c { one\n { two\n } \n } d\n\n\ne{\n}f";
    // Counting from 1: the newline ending A makes 2, and B and C end at spaces, still on 2. The
    // comment holds three newlines (5) and the one ending D makes 6. Two blank lines bring 8, and
    // the newline in the comment inside EF makes 9.
    const std::vector<std::pair<std::string, int>> expected = {
        {"A", 2}, {"B", 2}, {"C", 2}, {"D", 6}, {"EF", 9},
    };
    // The same line numbers are expected for both line ends, so a CR LF pair must count as one
    // newline and not two.
    for (const char* line_end : {"\n", "\r\n"}) {
        SCOPED_TRACE(line_end);
        std::string converted;
        for (char ch : text) {
            if (ch == '\n') {
                converted += line_end;
            } else {
                converted += ch;
            }
        }
        Reader reader(converted);
        reader.input->set_input_line(1);
        Token token;
        for (const auto& [word, line] : expected) {
            reader.input->read_token(token);
            EXPECT_EQ(token.view(), word);
            EXPECT_EQ(reader.input->input_line(), line) << word;
        }
        // After the last expected word nothing may be left; without this read, extra tokens would
        // go unnoticed.
        reader.input->read_token(token);
        EXPECT_TRUE(token.empty());
    }
}

TEST(TokenizerTest, EndOfInputIsMetOnlyByAReadThatFindsIt) {
    // No separator follows the word, so the reader has to run into the end to know that the word
    // is complete, and the flag is set with the first token.
    Reader ends_in_word("FOO");
    Token token;
    ends_in_word.input->read_token(token);
    EXPECT_TRUE(ends_in_word.input->at_end_of_input());

    // Here the newline completes the word, so the end is still unmet after the first read; the
    // second read finds it and returns an empty token.
    Reader ends_in_newline("FOO\n");
    ends_in_newline.input->read_token(token);
    EXPECT_FALSE(ends_in_newline.input->at_end_of_input());
    ends_in_newline.input->read_token(token);
    EXPECT_TRUE(token.empty());
    EXPECT_TRUE(ends_in_newline.input->at_end_of_input());

    // Looking past a final CR for its LF does not meet the end.
    Reader ends_in_cr("FOO \r");
    ends_in_cr.input->read_token(token);
    EXPECT_FALSE(ends_in_cr.input->at_end_of_input());
}

// Where each word stands, in bytes: its first byte's line and column, and the bytes up to its
// last one, a comment inside it included.
TEST(TokenizerTest, EveryWordKnowsWhereItStands) {
    struct Place {
        std::string word;
        WordPlace place;
    };
    struct Case {
        std::string text;
        std::vector<Place> words;
    };
    // Longer than the 64 KiB buffer, so the word's line begins in a part of the input that has
    // already been replaced when the word is read; its column must still come out as 70001.
    const std::string far(70000, ' ');
    // Places are line, column and length, the first two counted from 1. RAD{note}IUS is 3 + 6 + 3
    // = 12 bytes long, and with "{a\nb}" and two spaces inside it is 3 + 5 + 2 + 3 = 13. Columns
    // count bytes, not characters, so the two-byte é makes that word 5 long. After 65534 spaces,
    // STRADDLE has two bytes in the first 65536 and six after them; after 65535 spaces, the CR is
    // the last byte of that block and its LF the first of the next.
    const std::vector<Case> cases = {
        {"SPHERE ( POS", {{"SPHERE", {1, 1, 6}}, {"(", {1, 8, 1}}, {"POS", {1, 10, 3}}}},
        {"x(y)", {{"X", {1, 1, 1}}, {"(", {1, 2, 1}}, {"Y", {1, 3, 1}}, {")", {1, 4, 1}}}},
        {"{ a comment }\nSPHRE", {{"SPHRE", {2, 1, 5}}}},
        {"{ two\nlines } SPHRE", {{"SPHRE", {2, 9, 5}}}},
        {"{ {nested}\n\n } lamp", {{"LAMP", {3, 4, 4}}}},
        {"RAD{note}IUS 5", {{"RADIUS", {1, 1, 12}}, {"5", {1, 14, 1}}}},
        {"  RAD{a\nb}  IUS", {{"RADIUS", {1, 3, 13}}}},
        {"a\r\n  caf\xc3\xa9=1", {{"A", {1, 1, 1}}, {"CAF\xc3\xa9", {2, 3, 5}}, {"1", {2, 9, 1}}}},
        {"A\rB", {{"A\rB", {1, 1, 3}}}},
        {std::string(70, 'w'), {{std::string(63, 'W'), {1, 1, 63}}, {"WWWWWWW", {1, 64, 7}}}},
        {"\n" + far + "FAR", {{"FAR", {2, 70001, 3}}}},
        {std::string(65534, ' ') + "STRADDLE", {{"STRADDLE", {1, 65535, 8}}}},
        {std::string(65535, ' ') + "\r\nCR", {{"CR", {2, 1, 2}}}},
    };
    for (const Case& c : cases) {
        // Cut to 40 bytes because some texts run to 65 KB and more and would flood a failure
        // message.
        SCOPED_TRACE(c.text.substr(0, 40));
        Reader reader(c.text);
        reader.input->set_input_line(1);
        EXPECT_EQ(reader.input->last_token_place(), WordPlace{});  // nothing read yet
        Token token;
        for (const Place& expected : c.words) {
            reader.input->read_token(token);
            EXPECT_EQ(token.view(), expected.word);
            const WordPlace& place = reader.input->last_token_place();
            EXPECT_EQ(place, expected.place)
                << expected.word << ": line " << place.line << ", column " << place.column
                << ", length " << place.length;
        }
        reader.input->read_token(token);
        EXPECT_TRUE(token.empty());
        // The end of the input leaves the last word where it was.
        EXPECT_EQ(reader.input->last_token_place(), c.words.back().place);
    }
}

TEST(TokenizerTest, InputLargerThanTheBufferReadsWhole) {
    // Words, comments and CR LF pairs straddle the 64 KiB refills at every offset.
    const char* separators[] = {"\r\n", " ", " {c}\t"};
    // The text and the expected words and places are built side by side, so the expectations come
    // from plain arithmetic on the text's size and not from the tokenizer.
    std::string text;
    std::vector<std::string> words;
    std::vector<WordPlace> places;
    int newlines = 0;
    size_t line_start = 0;
    for (int i = 0; text.size() < 300000; ++i) {
        words.push_back(std::string("W").append(std::to_string(i)));
        places.push_back(
            {1 + newlines, int64_t(text.size() - line_start) + 1, int64_t(words.back().size())});
        text += words.back() + separators[i % 3];
        // Only the first of the three separators holds a line end, so every third word closes a
        // line and the next one starts at column 1.
        if (i % 3 == 0) {
            ++newlines;
            line_start = text.size();
        }
    }
    Reader reader(text);
    reader.input->set_input_line(1);
    Token token;
    size_t count = 0;
    for (reader.input->read_token(token); !token.empty(); reader.input->read_token(token)) {
        // Guards the indexing below: a surplus token would otherwise read past the end of both
        // vectors. The fatal ASSERT forms also stop at the first mismatch instead of reporting
        // thousands that follow from it.
        ASSERT_LT(count, words.size());
        ASSERT_EQ(token.view(), words[count]);
        ASSERT_EQ(reader.input->last_token_place(), places[count]) << words[count];
        ++count;
    }
    // The loop alone would accept a text that ends too soon; this catches words lost at the end.
    EXPECT_EQ(count, words.size());
    EXPECT_EQ(reader.input->input_line(), 1 + newlines);
}

// Hands its text over one byte per read, so the reader never holds a whole word in its buffer
// and takes every byte through its general path.
class ByteAtATime : public std::streambuf {
  public:
    explicit ByteAtATime(const std::string& text) : text_(text) {}

  protected:
    // Exposes the next byte as a get area of length one, so the area is used up after each byte
    // and the stream must come back here for another.
    int_type underflow() override {
        if (next_ == text_.size()) return traits_type::eof();
        setg(&text_[next_], &text_[next_], &text_[next_] + 1);
        ++next_;
        // Converted through the traits so that a byte of 0x80 or more, such as those of é, comes
        // back as a positive value and cannot be taken for eof.
        return traits_type::to_int_type(*gptr());
    }
    // Returns one byte however many are asked for, and 0 only at the end of the text or for a
    // count of 0. The caller must therefore take a short count as progress and not as the end of
    // the input.
    std::streamsize xsgetn(char_type* destination, std::streamsize count) override {
        if (count == 0 || (gptr() == egptr() && underflow() == traits_type::eof())) return 0;
        *destination = *gptr();
        // Leaves the get area empty, which is what makes the next call go to `underflow` for a new
        // byte.
        gbump(1);
        return 1;
    }

  private:
    std::string text_;
    size_t next_ = 0;
};

// Words read straight from a full buffer are those of the general path, byte by byte: the same
// words, places, line counts and end of input, over random texts of every kind of byte the
// reader tells apart.
TEST(TokenizerTest, WordsFromTheBufferMatchTheGeneralPath) {
    // The 20 entries are picked by index, so their number must match the bound of 20 used when the
    // text is put together below; a new entry needs both that bound and the range of `pick`
    // changed.
    const std::string bytes[] = {
        "A",  "b",  "7",    ".",  "-", "(", ")", "{",    "}",        " ",
        "\n", "\r", "\r\n", "\t", "=", ",", ";", "\x1a", "\xc3\xa9", std::string(70, 'w')};
    // A fixed seed, so that a failing round comes up again on the next run with the same standard
    // library.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int pieces = std::uniform_int_distribution<>(0, 400)(random);
        for (int k = 0; k < pieces; ++k) {
            // Mostly letters and spaces, as scenes are; the rest now and then.
            const int pick = std::uniform_int_distribution<>(0, 39)(random);
            // Of 40 equally likely picks, 0 to 19 take that entry of the table, 20 to 29 give an X
            // and 30 to 39 a space. Each special piece thus turns up once in 40, and half of all
            // pieces are X or space.
            text += pick < 20 ? bytes[pick] : pick < 30 ? std::string("X") : std::string(" ");
        }
        SCOPED_TRACE(::testing::PrintToString(text));
        std::istringstream whole(text);
        ByteAtATime bytewise(text);
        std::istream single(&bytewise);
        SceneInput fast(whole), general(single);
        fast.set_input_line(1);
        general.set_input_line(1);
        Token a, b;
        // The condition is tested after the comparisons, so the final empty token is compared too,
        // along with the place, line count and end flag that go with it.
        do {
            fast.read_token(a);
            general.read_token(b);
            ASSERT_EQ(a.view(), b.view());
            ASSERT_EQ(fast.last_token_place(), general.last_token_place()) << a.view();
            ASSERT_EQ(fast.input_line(), general.input_line()) << a.view();
            ASSERT_EQ(fast.at_end_of_input(), general.at_end_of_input()) << a.view();
        } while (!a.empty());
    }
}

TEST(TokenizerTest, LineCountGoesPastThirtyTwoBits) {
    Reader reader("a\nb\r\nc");
    // INT32_MAX is 2147483647, so the newline that ends the first word brings the count to 2^31,
    // the first value a signed 32-bit counter cannot hold.
    reader.input->set_input_line(INT32_MAX);
    Token token;
    reader.input->read_token(token);
    const int64_t line = reader.input->input_line();
    EXPECT_EQ(line, int64_t{1} << 31);
    std::ostringstream out;
    // The error must carry and print the line in 64 bits as well; a narrowing on that path would
    // show up as a different number in the text.
    print_fatal_error(out, FatalError(kSyntaxError, 207, line));
    EXPECT_EQ(out.str(), "\nInput line number 2147483648\n\nFatal error code 207: syntax error\n");

    // The CR LF after b adds one line, not two, giving 2147483649.
    reader.input->read_token(token);
    EXPECT_EQ(reader.input->input_line(), (int64_t{1} << 31) + 1);
}

// Hands out `text`, if any, in the first read; every other read runs `fail`, which throws.
class FailingBuffer : public std::streambuf {
  public:
    FailingBuffer(std::string text, std::function<void()> fail)
        : text_(std::move(text)), fail_(std::move(fail)) {}

  protected:
    // Ignores the count asked for and copies the whole text, so the text must be shorter than the
    // reader's buffer. With an empty text the very first read fails.
    std::streamsize xsgetn(char* out, std::streamsize) override {
        if (given_ || text_.empty()) fail_();
        given_ = true;
        text_.copy(out, text_.size());
        return std::streamsize(text_.size());
    }

  private:
    std::string text_;
    std::function<void()> fail_;
    bool given_ = false;
};

TEST(TokenizerTest, ReadFailureIsAFileError) {
    // Carries EIO as its error code, so the reason expected is the system's message for it. The
    // exception below has no such code, and its own what() text is expected instead.
    const std::ios_base::failure with_errno("read", std::error_code(EIO, std::generic_category()));
    const std::ios_base::failure without_errno("read");
    const std::string io_error = std::generic_category().message(EIO);
    struct Case {
        const char* name;
        std::string text;  // read before the failure
        std::function<void()> fail;
        std::string reason;
        int64_t line;
    };
    const Case cases[] = {
        {"errno kept", "", [&] { throw with_errno; }, io_error, 1},
        {"no errno", "", [&] { throw without_errno; }, without_errno.what(), 1},
        {"other exception", "", [] { throw std::runtime_error("tape snapped"); }, "tape snapped",
         1},
        {"after a statement", "SPHERE ( POS (0 0 0) RADIUS 1 )\n\nSPH", [&] { throw with_errno; },
         io_error, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Buffer, stream and reading are declared in this order because each refers to the one
        // before it and must be destroyed first.
        FailingBuffer buffer(c.text, c.fail);
        std::istream stream(&buffer);
        testing::SceneReading reading(stream);
        const FatalError error = fatal_of([&] { reading.read_world(); });
        EXPECT_EQ(error.error_class, kFileError);
        EXPECT_EQ(error.code, 806);
        EXPECT_EQ(error.input_line, c.line);
        // The error itself is checked for class, code and line; the text of the reason is kept by
        // the input and asked for there.
        EXPECT_EQ(reading.input->read_error(), c.reason);
    }

    // Running out of memory stays what it is.
    FailingBuffer buffer("", [] { throw std::bad_alloc(); });
    std::istream stream(&buffer);
    auto input = std::make_unique<SceneInput>(stream);
    Token token;
    // Must leave the reader unchanged, not turned into file error 806 like the exceptions above.
    EXPECT_THROW(input->read_token(token), std::bad_alloc);
}

TEST(TokenizerTest, FolderAsInputIsAFileError) {
    // The root folder exists on any POSIX system, so the test needs no file of its own.
    std::ifstream folder("/");
    ASSERT_TRUE(folder.is_open());  // opening succeeds, reading fails
    auto input = std::make_unique<SceneInput>(folder);
    Token token;
    expect_fatal([&] { input->read_token(token); }, kFileError, 806);
    EXPECT_EQ(input->read_error(), std::generic_category().message(EISDIR));
}

TEST(TokenizerTest, NumericPrefix) {
    struct Case {
        const char* text;
        double value;
    };
    // The longest decimal number at the start counts and the rest is ignored: "1E+2X" gives 100,
    // and "1E+" gives 1 because an exponent without digits is not part of the number. Text with no
    // number at its start is 0 and still ok, which covers INF and NAN; "0X10" stops after its
    // first 0. Too small a number also becomes 0 without an error. In the last case 51 decimal
    // places and E52 must be combined before judging the range, giving 10.
    const Case cases[] = {
        {"1E2", 100.0},
        {"-0.5", -0.5},
        {"TEN", 0.0},
        {"2.5XYZ", 2.5},
        {"INF", 0.0},
        {"NAN", 0.0},
        {"0X10", 0.0},
        {"+.5E-1", 0.05},
        {"5.", 5.0},
        {".", 0.0},
        {"-", 0.0},
        {"", 0.0},
        {"1E", 1.0},
        {"1E+", 1.0},
        {"1E+2X", 100.0},
        {"1.5e1", 15.0},
        {"007", 7.0},
        {"1-2", 1.0},
        {"1E-400", 0.0},
        {"0E999999999999", 0.0},
        {"3.4028235E38", 3.4028235e38},
        {"0.000000000000000000000000000000000000000000000000001E52", 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as false, so the check below passes only if the call sets it.
        bool ok = false;
        EXPECT_EQ(parse_number_prefix(c.text, ok), c.value);
        EXPECT_TRUE(ok);
    }
    bool ok = true;
    // The sign bit is tested because -0.0 == 0.0 holds, and a comparison of values would miss a
    // lost minus sign.
    EXPECT_TRUE(std::signbit(parse_number_prefix("-1E-400", ok)));
    // Magnitudes whose narrowing to float would be infinite.
    for (const char* text : {"1E39", "-1E39", "3.4028236E38", "1E400", "1E99999999999999999",
                             "1000000000000000000000000000000000000000"}) {
        SCOPED_TRACE(text);
        parse_number_prefix(text, ok);
        EXPECT_FALSE(ok);
        // The same text read through the input must raise error 1507, where the parser alone only
        // reports through its flag.
        Reader reader(text);
        const FatalError error = fatal_of([&] { reader.input->read_number(); });
        EXPECT_EQ(error.error_class, 1);
        EXPECT_EQ(error.code, 1507);
    }
}

// Short decimals are worked out with one exact multiplication or division; every number must
// still be the double from_chars gives, rounded the same way, near the edges of that shortcut
// (2^53, 10^22) and far from them.
TEST(TokenizerTest, EveryNumberIsTheCorrectlyRoundedDouble) {
    std::mt19937 random(29);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(random); };
    // Halfway cases go to the even neighbour: 9007199254740993 is 2^53 + 1, has no double of its
    // own and becomes 9007199254740992, and 4503599627370497.5 becomes 4503599627370498. 1E22 is
    // the last power of ten that is exact as a double; 1E23 is already rounded.
    std::vector<std::string> texts = {"9007199254740992",
                                      "9007199254740993",
                                      "9007199254740991.5",
                                      "0.1",
                                      "1E22",
                                      "1E23",
                                      "1E-22",
                                      "1E-23",
                                      "123456789012345678E-22",
                                      "4503599627370497.5",
                                      "-0",
                                      "0.30000000000000004"};
    for (int k = 0; k < 20000; ++k) {
        std::string text = pick(0, 3) == 0 ? "-" : "";
        const int integer_digits = pick(0, 12), fraction_digits = pick(0, 12);
        for (int d = 0; d < integer_digits; ++d) text += char('0' + pick(0, 9));
        // Without integer digits a point and at least one fraction digit are forced, so each text
        // holds a digit and is a valid number. Lengths 0 and 0 give something like ".7", while 3
        // and 0 give "123" with no point.
        if (fraction_digits > 0 || integer_digits == 0) {
            text += '.';
            for (int d = 0; d < std::max(fraction_digits, 1); ++d) text += char('0' + pick(0, 9));
        }
        // Half the texts get an exponent. Together with up to 24 digits, this yields numbers on
        // both sides of the shortcut's limits, and some, near 1E42, beyond a float.
        if (pick(0, 1) == 0) text += "E" + std::to_string(pick(-30, 30));
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const bool negative = text[0] == '-';
        // The reference value is read without its minus sign and negated afterwards, so "-0" is
        // expected to give negative zero.
        double expected = 0.0;
        std::from_chars(text.data() + (negative ? 1 : 0), text.data() + text.size(), expected,
                        std::chars_format::general);
        if (negative) expected = -expected;
        bool ok = false;
        const double value = parse_number_prefix(text, ok);
        // Beyond a float's range the number is refused (code 1507 when read).
        const bool fits_a_float = std::fabs(expected) < 0x1.ffffffp+127;
        // The limit 0x1.ffffffp+127 lies halfway between the largest float and 2^128. A number
        // exactly there would round to infinity, so the comparison is strict.
        ASSERT_EQ(ok, fits_a_float) << text;
        if (!fits_a_float) continue;
        // Compares the bits, which tells -0.0 from 0.0 and catches a difference in the last place
        // that a printed value could hide.
        ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
            << text << ": " << value << " against " << expected;
    }
}

TEST(TokenizerTest, TypedReadersReadTheirValues) {
    Reader reader("1 .5 0.1 0 ( 1 -2 3e1 ) (1 .5 0) (1 1))");
    // Components are scaled by 255 and cut, not rounded: .5 gives 127.5 and so 127, and 0.1 gives
    // 25.5 and so 25.
    EXPECT_EQ(reader.input->read_color_component(), 255);
    EXPECT_EQ(reader.input->read_color_component(), 127);
    EXPECT_EQ(reader.input->read_color_component(), 25);
    EXPECT_EQ(reader.input->read_color_component(), 0);
    Vector v;
    reader.input->read_vector(v);
    EXPECT_EQ(v, (Vector{1.0f, -2.0f, 30.0f}));
    ColorTriple c;
    reader.input->read_color_triple(c);
    EXPECT_EQ(c, (ColorTriple{255, 127, 0}));
    // Two components: ")" is read as a third component of 0 and the next ")" closes.
    reader.input->read_color_triple(c);
    EXPECT_EQ(c, (ColorTriple{255, 255, 0}));

    EXPECT_EQ(require_nonnegative(0.0), 0.0f);
    // Negative zero is not below zero, so it is accepted, and it keeps its sign.
    EXPECT_TRUE(std::signbit(require_nonnegative(-0.0)));
    EXPECT_EQ(require_unit_interval(1.0), 1.0f);
}

TEST(TokenizerTest, TypedReaderErrors) {
    struct Case {
        const char* text;
        // A plain function pointer is enough because the lambdas below capture nothing and convert
        // to it.
        void (*read)(SceneInput&);
        int error_class;
        int code;
    };
    const auto component = [](SceneInput& in) { in.read_color_component(); };
    const auto vector = [](SceneInput& in) {
        Vector v;
        in.read_vector(v);
    };
    const auto triple = [](SceneInput& in) {
        ColorTriple c;
        in.read_color_triple(c);
    };
    const auto open = [](SceneInput& in) { in.expect_open_paren(); };
    const auto nonnegative = [](SceneInput& in) { require_nonnegative(in.read_number()); };
    // A missing opening parenthesis is error 1504 for vectors and triples alike, but a missing
    // closing one is 1505 for a vector and 1506 for a triple. "(1 1)" fails at the close because
    // its ")" has been used up as the third component. 1.0000001 is refused although scaling and
    // cutting would give 255, so the range is judged on the number as read.
    const Case cases[] = {
        {"1.5", component, 14, 1501},
        {"-0.1", component, 14, 1501},
        {"1.0000001", component, 14, 1501},
        {"-1e-30", nonnegative, 15, 1502},
        {"x", open, 18, 1504},
        {"", open, 18, 1504},
        {"1 2 3)", vector, 18, 1504},
        {"(1 2 3 4)", vector, 20, 1505},
        {"(1 2 3", vector, 20, 1505},
        {"(1 1)", triple, 21, 1506},
        {"(.5 .5 .5 .5)", triple, 21, 1506},
        {"[1 1 1]", triple, 18, 1504},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reader reader(c.text);
        const FatalError error = fatal_of([&] { c.read(*reader.input); });
        EXPECT_EQ(error.error_class, c.error_class);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.input_line, -1);  // stamped only by the scene reader
    }
}

}  // namespace
}  // namespace vantrel
