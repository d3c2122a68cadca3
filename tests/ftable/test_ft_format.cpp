// Record layout, definition parsing, command and justification texts, the
// definition builder and the diagnostic dump.
#include <gtest/gtest.h>

#include "fixture_bytes.h"
#include "ftable/ft_format.h"

using fixture::Bytes;

namespace {

// Checks the in-memory side of the format, with no table file involved: feature records,
// definition blocks, attribute record data and the texts for commands and justifications. Expected
// bytes come from the fixture helpers or are written out in place, so the library's encoder and
// parser are measured against an independent layout. Definitions built by FT_Add_Attr_Def are also
// passed through FT_parse_attr_defs and FT_format_value, which ties builder, parser and formatter
// together.
TEST(FtFormat, DefaultRecordEncodesToTheHandLaidBytes) {
  FT_Feature r;
  FT_Init_Ftr(r);
  std::strcpy(r.fcode, "ROAD1");
  std::strcpy(r.fname, "Main road");
  r.category = 4;
  r.attr_def_offset = 444;
  // The vector starts zeroed, as the fixture record does, so the comparison covers the gaps
  // between fields too.
  Bytes out(FT_FEATURE_SIZE);
  FT_encode_feature(r, out.data());
  EXPECT_EQ(out, fixture::feature("ROAD1", "Main road", 4, 0, 444));
}

// Encoding, decoding and encoding again must reproduce the bytes. A field misplaced in the same
// way by both directions would still pass that, so two offsets are checked directly.
TEST(FtFormat, EveryFieldSurvivesEncodeAndDecode) {
  FT_Feature r;
  // Twelve letters and the NUL fill the 13-byte code field exactly.
  std::strcpy(r.fcode, "ABCDEFGHIJKL");
  std::strcpy(r.fname, "n");
  std::strcpy(r.fcellname, "CELL");
  std::strcpy(r.celllibrary, "lib/cells.cel");
  std::strcpy(r.aux_text_1, "t1");
  std::strcpy(r.aux_text_2, "t2");
  std::strcpy(r.aux_text_3, "t3");
  r.ftype = 1; r.flevel = 9; r.fstyle = 2; r.fweight = 3; r.fcolor = 200; r.ffont = 5;
  r.fsymbol = 'x'; r.fjustification = 12; r.fheight = 2.5; r.fwidth = 3.5;
  r.alt_level = 8; r.alt_weight = 7; r.alt_color = 6; r.cellscale = 0.5; r.aux_word = 0xBEEF;
  r.alt_font = 4; r.alt_justification = 13; r.alt_height = 4.5; r.alt_width = 5.5;
  r.flinespace = 3; r.aux_byte_1 = 11; r.aux_byte_5 = 15; r.aux_long_1 = 0xDEADBEEF;
  r.fangle = 45; r.alt_angle = 90; r.aux_double_3 = -1; r.digcmd = 146; r.digcmd_5 = 7;
  r.streamdelta = 0.25; r.streamtolerance = 0.125; r.aux_double_8 = 8; r.aux_long_3 = 3;
  // The negative value exercises the sign, and the offset has four different bytes so that a wrong
  // byte order would show.
  r.snaptolerance = -4; r.attr_def_offset = 0x01020304;
  Bytes raw(FT_FEATURE_SIZE);
  FT_encode_feature(r, raw.data());
  EXPECT_EQ(raw[77], 'x');
  EXPECT_EQ(fixture::get32(raw, 416), 0x01020304u);
  Bytes again(FT_FEATURE_SIZE);
  FT_encode_feature(FT_decode_feature(raw), again.data());
  EXPECT_EQ(raw, again);
}

TEST(FtFormat, UnterminatedTextFieldIsCutToItsWidth) {
  Bytes raw = fixture::feature("", "", 0);
  // Bytes 2 to 14 are the whole field. Decoding keeps 12 letters and uses the last place for the
  // terminator.
  for (int i = 2; i < 15; ++i) raw[i] = 'A';  // 13 letters, no NUL
  const FT_Feature r = FT_decode_feature(raw);
  EXPECT_STREQ(r.fcode, "AAAAAAAAAAAA");
}

// The two directions are not inverses. Codes 50 and 108 both give "place lstring", and 52 gives
// "place arc edge" but is read from "place arc center". A code without a text gives an empty
// string, and a text without a code gives 50.
TEST(FtFormat, DigitizingCommandTexts) {
  struct Case { unsigned code; const char* text; };
  const Case written[] = {
      {50, "place lstring"}, {51, "place lstring stream"}, {52, "place arc edge"},
      {107, "place point"}, {108, "place lstring"}, {131, "place text tmatrx"},
      {146, "placet text tmatrx"}, {150, "place text on"}, {153, "place point"},
      {161, "place cell absolute tmatrx"}, {166, "place cell absolute"}, {302, "place text"},
      {55, ""}, {0, ""}, {167, ""},
  };
  for (const Case& c : written) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(FT_digcmd_text(c.code), c.text);
  }
  // Matching ignores case but needs the whole text: a trailing blank or an extra word falls back
  // to 50. So does "placet text tmatrx", although 146 is written that way.
  const Case read[] = {
      {130, "Place Text"}, {50, "place text "}, {52, "Place Arc Center"},
      {50, "place arc center now"}, {107, "place point string continuos"},
      {117, "PLACE CIRCLE RADIUS"}, {135, "place text fvi"}, {161, "place cell absolute tmatrx"},
      {50, ""}, {50, "placet text tmatrx"}, {50, "place lstring space"}, {51, "place lstring stream"},
  };
  for (const Case& c : read) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FT_digcmd_code(c.text), c.code);
  }
  EXPECT_EQ(FT_digcmd_code(nullptr), 50);
  // The 80 leading blanks are not skipped, and a text of this length also ends in the fallback.
  EXPECT_EQ(FT_digcmd_code((std::string(80, ' ') + "place text").c_str()), 50);
}

TEST(FtFormat, JustificationTexts) {
  EXPECT_STREQ(FT_justification_text(0), "LB");
  EXPECT_STREQ(FT_justification_text(14), "RU");
  EXPECT_STREQ(FT_justification_text(3), "CC");
  // The second argument is the result for an unknown text. Case counts here, so "rc" gives the
  // fallback 7 rather than 13.
  EXPECT_EQ(FT_justification_code("RC", 7), 13);
  EXPECT_EQ(FT_justification_code("rc", 7), 7);
}

TEST(FtFormat, StringDefinitionOfLengthTenLayout) {
  std::vector<uint8_t> block;
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_STRING, "NAME", "ab", 10), FT_OK);
  Bytes expected = fixture::def(5, "NAME", {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10);
  EXPECT_EQ(block, expected);
  // Type, string length, name length, "NAME" with its NUL, then 10 characters and a NUL: 19 bytes.
  EXPECT_EQ(block.size(), 1u + 1 + 1 + 5 + 11);
}

// A CHAR keeps the first letter of its text, and a STRING is cut to its declared length. For the
// SHORT, 70000 - 65536 = 4464.
TEST(FtFormat, DefaultTextsAreConverted) {
  std::vector<uint8_t> block;
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_CHAR, "C", "Nope", 0), FT_OK);
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_SHORT, "S", "70000", 0), FT_OK);
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_LONG, "L", "-12", 0), FT_OK);
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_FLOAT, "F", "0.1", 0), FT_OK);
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_DOUBLE, "D", "2.5", 0), FT_OK);
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_STRING, "T", "longer than four", 4), FT_OK);
  std::vector<FT_Attr_Def> defs;
  ASSERT_EQ(FT_parse_attr_defs(block, defs), FT_OK);
  ASSERT_EQ(defs.size(), 6u);
  EXPECT_EQ(FT_format_value(defs[0]), "'N'");
  EXPECT_EQ(FT_format_value(defs[1]), "4464");  // 70000 kept to 16 bits
  EXPECT_EQ(FT_format_value(defs[2]), "-12");
  EXPECT_EQ(FT_format_value(defs[3]), "0.1");
  EXPECT_EQ(FT_format_value(defs[4]), "2.5");
  EXPECT_EQ(FT_format_value(defs[5]), "\"long\"");
  // The stored value keeps a terminating NUL that the formatted text does not show.
  EXPECT_EQ(defs[5].value.back(), 0);
}

TEST(FtFormat, DefinitionBuilderRefusals) {
  struct Case { int type; const char* name; const char* text; int length; int rc; };
  const Case cases[] = {
      {6, "A", "1", 0, FT_ERR_ATTR_TYPE},  {-1, "A", "1", 0, FT_ERR_ATTR_TYPE},
      {5, "A", "1", 256, FT_ERR_ATTR_TYPE}, {1, "", "1", 0, FT_ERR_ATTR_NAME},
      {1, "A", "", 0, FT_ERR_ATTR_DEFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A new block for each case, so that the emptiness check proves a refused definition appends
    // nothing.
    std::vector<uint8_t> block;
    EXPECT_EQ(FT_Add_Attr_Def(block, c.type, c.name, c.text, c.length), c.rc);
    EXPECT_TRUE(block.empty());
  }
  std::vector<uint8_t> block;
  // Each entry takes 3 + 2 + 256 = 261 bytes, so at most 125 of them, 32625 bytes, fit below the
  // bound. The builder must refuse before the length outgrows the signed 16-bit field of the block
  // header.
  int rc = FT_OK;
  while (rc == FT_OK) rc = FT_Add_Attr_Def(block, FT_ATTR_STRING, "S", "x", 255);
  EXPECT_EQ(rc, FT_ERR_NO_MEMORY);
  EXPECT_LE(block.size(), 32767u);
}

TEST(FtFormat, BlockParsing) {
  const Bytes long_def = fixture::def(2, "ab", {7, 0, 0, 0});
  struct Case {
    const char* label;
    Bytes defs;
    int rc;
    size_t entries;
  };
  // Where the block stops decides the result: after a name-length byte the leftover is ignored,
  // but after a type byte or a string's length byte the block is corrupt. An unknown type counts
  // as an entry, and parsing resumes right after its name.
  const Case cases[] = {
      {"ends on a name-length byte", long_def + Bytes{1, 5}, FT_OK, 1},
      {"string ends on its length byte", long_def + Bytes{5, 9}, FT_ERR_CORRUPT, 0},
      {"ends on a type byte", long_def + Bytes{1}, FT_ERR_CORRUPT, 0},
      {"name runs past the block", Bytes{1, 200, 'a', 'b'}, FT_ERR_CORRUPT, 0},
      {"value runs past the block", Bytes{4, 2, 'a', 0, 1, 2}, FT_ERR_CORRUPT, 0},
      {"unknown type carries no value", Bytes{9, 2, 'z', 0} + fixture::def(0, "c", {'Q'}), FT_OK, 2},
      {"empty", Bytes{}, FT_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<FT_Attr_Def> defs;
    EXPECT_EQ(FT_parse_attr_defs(c.defs, defs), c.rc);
    // After a failure the contents of defs are left unchecked.
    if (c.rc == FT_OK) {
      EXPECT_EQ(defs.size(), c.entries);
    }
  }
}

// Each name and value is padded on the left to end at column 53: "Attribute Name" has 14
// characters, then 35 blanks and the 4 of "KIND". The empty string still gets its padding, 28 + 25
// = 53.
TEST(FtFormat, DiagnosticDump) {
  Bytes defs = fixture::def(0, "KIND", {'Y'});
  defs += fixture::def(1, "LANES", {2, 0});
  defs += fixture::def(3, "W", {0, 0, 0xC0, 0x3F});  // 1.5f
  defs += fixture::def(5, "LABEL", {'h', 'i', 0, 0}, 3);
  defs += fixture::def(5, "NOTE", Bytes(13, 0), 12);
  const std::string expected =
      std::string("Attribute Name") + std::string(35, ' ') + "KIND\n" +
      "Attribute Value (CHAR)" + std::string(30, ' ') + "Y\n\n" +
      "Attribute Name" + std::string(34, ' ') + "LANES\n" +
      "Attribute Value (SHORT)" + std::string(29, ' ') + "2\n\n" +
      "Attribute Name" + std::string(38, ' ') + "W\n" +
      "Attribute Value (FLOAT)" + std::string(23, ' ') + "1.50000\n\n" +
      "Attribute Name" + std::string(34, ' ') + "LABEL\n" +
      "Attribute Value (STRING)[3]" + std::string(24, ' ') + "hi\n\n" +
      "Attribute Name" + std::string(35, ' ') + "NOTE\n" +
      "Attribute Value (STRING)[12]" + std::string(25, ' ') + "\n\n";
  EXPECT_EQ(FT_dump_attr_defs(defs), expected);
}

// Record data has no names: a SHORT is its type and two bytes, a STRING its type, length and
// length + 1 bytes, here 21.
TEST(FtFormat, AttributeRecordData) {
  const Bytes data = {1, 5, 0, 5, 20, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0,
                      0,  0, 0, 0, 0,  0,   0,   0,   0, 0};
  std::vector<FT_Attr_Def> values;
  ASSERT_EQ(FT_parse_attr_data(data, values), 0);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(FT_format_value(values[0]), "5");
  EXPECT_EQ(values[1].length, 20);
  EXPECT_EQ(values[1].value.size(), 21u);
  EXPECT_EQ(FT_format_value(values[1]), "\"abc\"");
  // Unlike in a definition block, an unknown type is an error here.
  EXPECT_EQ(FT_parse_attr_data(Bytes{9, 1}, values), KTAB_ERR_ATT_READ);
  EXPECT_EQ(FT_parse_attr_data(Bytes{4, 1, 2}, values), KTAB_ERR_ATT_READ);
}

}  // namespace
