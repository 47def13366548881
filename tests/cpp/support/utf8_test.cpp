/*
 * Drives the UTF-8 decoder, encoder and white space tests with byte sequences on both sides of
 * each limit in the encoding. One table feeds decode, count_characters and is_valid together, so
 * the three must agree on what is well-formed. Encoding is checked by decoding its result, with
 * one literal to anchor the bytes. The white space cases then require that ill-formed input is not
 * taken for a blank.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/white_space.hpp"

namespace tolvex::utf8 {
namespace {

struct Case {
  const char* name;
  // A view carries its own length, which lets the NUL case hold a zero byte.
  std::string_view bytes;
  char32_t code;       // of the first character; 0 when it is not well-formed
  std::size_t length;  // of the first character; 0 when it is not well-formed
  // Empty text has zero characters and is valid, which differs from nullopt for ill-formed text.
  std::optional<std::size_t> characters;  // of the whole text
};

TEST(Utf8, DecodesWellFormedSequencesOnly) {
  // Neighbouring rows straddle a limit. E0 A0 80 gives 0x20 << 6 = 0x800, the first value that
  // needs three bytes; E0 9F BF would give 0x7FF, which fits in two and is refused as overlong.
  // Since NUL also has code 0, the length is what separates it from a failed decode.
  const Case cases[] = {
      {"ASCII", "A", U'A', 1, 1},
      {"NUL", std::string_view("\0", 1), 0, 1, 1},
      {"two bytes, lowest", "\xC2\x80", 0x80, 2, 1},
      {"two bytes, highest", "\xDF\xBF", 0x7FF, 2, 1},
      {"three bytes, lowest", "\xE0\xA0\x80", 0x800, 3, 1},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, 1},
      {"first after the surrogates", "\xEE\x80\x80", 0xE000, 3, 1},
      {"three bytes, highest", "\xEF\xBF\xBF", 0xFFFF, 3, 1},
      {"four bytes, lowest", "\xF0\x90\x80\x80", 0x10000, 4, 1},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 1},
      {"mixed text", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U'a', 1, 4},
      {"overlong blank C0 A0", "\xC0\xA0", 0, 0, std::nullopt},
      {"overlong two bytes C1 BF", "\xC1\xBF", 0, 0, std::nullopt},
      {"overlong three bytes E0 9F BF", "\xE0\x9F\xBF", 0, 0, std::nullopt},
      {"overlong NUL in three bytes", "\xE0\x80\x80", 0, 0, std::nullopt},
      {"overlong four bytes F0 8F BF BF", "\xF0\x8F\xBF\xBF", 0, 0, std::nullopt},
      {"first surrogate", "\xED\xA0\x80", 0, 0, std::nullopt},
      {"last surrogate", "\xED\xBF\xBF", 0, 0, std::nullopt},
      {"above U+10FFFF after F4", "\xF4\x90\x80\x80", 0, 0, std::nullopt},
      {"lead byte F5", "\xF5\x80\x80\x80", 0, 0, std::nullopt},
      {"byte FF", "\xFF", 0, 0, std::nullopt},
      {"truncated two bytes", "\xC2", 0, 0, std::nullopt},
      {"truncated three bytes", "\xE2\x82", 0, 0, std::nullopt},
      {"truncated four bytes", "\xF0\x9F\x98", 0, 0, std::nullopt},
      {"cut by an ASCII byte", "\xE2\x82" "A", 0, 0, std::nullopt},
      {"cut by a new lead byte", "\xE2\xC2\x80", 0, 0, std::nullopt},
      {"lone continuation 80", "\x80", 0, 0, std::nullopt},
      {"lone continuation BF", "\xBF", 0, 0, std::nullopt},
      {"stray continuation after ASCII", "a\x80", U'a', 1, std::nullopt},
      {"valid, then truncated at the end", "\xC3\xA9\xC3", 0xE9, 2, std::nullopt},
      {"empty text", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded first = decode(c.bytes);
    EXPECT_EQ(first.code, c.code);
    EXPECT_EQ(first.length, c.length);
    EXPECT_EQ(count_characters(c.bytes), c.characters);
    // One bad sequence anywhere spoils the whole text, even when the first character decodes, as
    // in "a" followed by 80.
    EXPECT_EQ(is_valid(c.bytes), c.characters.has_value());
  }
}

TEST(Utf8, DecodesAtAPositionAndNeverPastTheEnd) {
  // The euro sign takes bytes 1 to 3, so position 4 equals the size and is a valid argument that
  // decodes nothing.
  constexpr std::string_view text = "x\xE2\x82\xAC";
  EXPECT_EQ(decode(text, 1).code, U'\u20AC');
  EXPECT_EQ(decode(text, 1).length, 3u);
  EXPECT_EQ(decode(text, 2).length, 0u);  // a continuation byte starts nothing
  EXPECT_EQ(decode(text, 4).length, 0u);
  // The missing byte AC still lies in memory right behind the view, so a decoder that ignored the
  // view's length would wrongly succeed here.
  EXPECT_EQ(decode(text.substr(0, 3), 1).length, 0u);  // the view ends inside the character
  // This also requires is_valid to be usable in constant expressions.
  static_assert(is_valid("\xC3\xA9") && !is_valid("\xC0\xA0"));
}

// Both ends of the surrogate gap, D800 and DFFF, are tested along with their outer neighbours.
TEST(Utf8, ScalarValuesExcludeSurrogatesAndValuesPastU10FFFF) {
  EXPECT_TRUE(is_scalar_value(0xD7FF));
  EXPECT_FALSE(is_scalar_value(0xD800));
  EXPECT_FALSE(is_scalar_value(0xDFFF));
  EXPECT_TRUE(is_scalar_value(0xE000));
  EXPECT_TRUE(is_scalar_value(0x10FFFF));
  EXPECT_FALSE(is_scalar_value(0x110000));
}

TEST(Utf8, AppendWritesWhatDecodeReads) {
  // The values include the first and last of each encoded length, plus the neighbours of the
  // surrogate gap.
  const char32_t codes[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
  for (const char32_t code : codes) {
    SCOPED_TRACE(static_cast<unsigned>(code));
    std::string bytes;
    append(bytes, code);
    const Decoded back = decode(bytes);
    EXPECT_EQ(back.code, code);
    // Equal lengths show that append wrote one sequence and no stray bytes.
    EXPECT_EQ(back.length, bytes.size());
  }
  std::string euro;
  // A round trip alone would miss an error shared by both directions. 0x20AC splits into 2, 02 and
  // 2C, which become E2, 82 and AC.
  append(euro, 0x20AC);
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

TEST(WhiteSpace, BlankTextsAreWellFormedWhiteSpaceOnly) {
  struct BlankCase {
    const char* name;
    std::string_view text;
    bool blank;
  };
  // Empty text counts as blank. C0 A0 and E0 82 A0 would yield a space and a no-break space if
  // their bits were merely joined, so they show that overlong forms are refused first.
  const BlankCase cases[] = {
      {"empty", "", true},
      {"ASCII blanks and controls", " \t\n\v\f\r", true},
      {"no-break space", "\xC2\xA0", true},
      {"next line U+0085", "\xC2\x85", true},
      {"ogham space mark", "\xE1\x9A\x80", true},
      {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8A", true},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", true},
      {"narrow and medium spaces", "\xE2\x80\xAF\xE2\x81\x9F", true},
      {"ideographic space", "\xE3\x80\x80", true},
      {"zero-width space is not white space", "\xE2\x80\x8B", false},
      {"a letter among blanks", " a ", false},
      {"overlong blank C0 A0", "\xC0\xA0", false},
      {"overlong no-break space", "\xE0\x82\xA0", false},
      {"truncated no-break space", "\xC2", false},
  };
  for (const BlankCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_blank(c.text), c.blank);
  }
  // The result is the byte length of the white space at that position; position 2 falls inside the
  // ideographic space, where no character starts.
  EXPECT_EQ(white_space_length("a\xE3\x80\x80", 1), 3u);
  EXPECT_EQ(white_space_length("a\xE3\x80\x80", 2), 0u);
}

}  // namespace
}  // namespace tolvex::utf8
