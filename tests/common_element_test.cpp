// Element names in the configuration editor's form: parsed to an area and address, and
// written back, for every area.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/element.h"
#include "support/printers.h"

namespace vantrel::common {
namespace {

// Tabled texts go through ParseElement, fixed pairs through ElementName, and a sweep over kAreas
// runs each address through both. A case without an area expects the parse to fail, and its
// address is then not looked at. The parser takes more spellings than the writer gives: P5 and P05
// are one bit, but P05 is what comes back.
struct NameCase {
  const char *text;
  std::optional<Area> area;  // none: refused
  int address;
  friend void PrintTo(const NameCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }
};

class CommonParseElementTest : public testing::TestWithParam<NameCase> {};

// Both optionals must agree on being empty before either is read, so a refused case ends at the
// early return.
TEST_P(CommonParseElementTest, AreaAndAddress) {
  const NameCase &c = GetParam();
  const std::optional<Element> element = ParseElement(QString::fromUtf8(c.text));
  ASSERT_EQ(element.has_value(), c.area.has_value());
  if (!element) return;
  EXPECT_EQ(element->area, *c.area);
  EXPECT_EQ(element->address, c.address);
}

// In a bit area the last digit is the bit in hex and the digits before it are the word: M12A is 12
// * 16 + 10 = 202, and K10 is word 1, bit 0, so 16. A lone digit is a bit of word 0. M2560 would
// be word 256, one past P255F's word.
INSTANTIATE_TEST_SUITE_P(
    Names, CommonParseElementTest,
    testing::Values(
        // Words: decimal numbers.
        NameCase{"D0", Area::D, 0}, NameCase{"D100", Area::D, 100},
        NameCase{"D9999", Area::D, 9999}, NameCase{"TV3", Area::TV, 3},
        NameCase{"TV255", Area::TV, 255}, NameCase{"CV0", Area::CV, 0},
        NameCase{"CV255", Area::CV, 255},
        // Contacts: decimal numbers.
        NameCase{"T0", Area::T, 0}, NameCase{"T5", Area::T, 5}, NameCase{"T255", Area::T, 255},
        NameCase{"C255", Area::C, 255},
        // Bits: decimal word, one hex bit digit.
        NameCase{"M12A", Area::M, 202}, NameCase{"M00", Area::M, 0}, NameCase{"M0F", Area::M, 15},
        NameCase{"P5", Area::P, 5}, NameCase{"P255F", Area::P, 4095}, NameCase{"K10", Area::K, 16},
        NameCase{"L1F", Area::L, 31}, NameCase{"F2550", Area::F, 4080},
        // Refused: outside the area, no area, no address, not the editor's form.
        NameCase{"D10000", {}, 0}, NameCase{"TV256", {}, 0}, NameCase{"T256", {}, 0},
        NameCase{"M2560", {}, 0}, NameCase{"M12G", {}, 0}, NameCase{"X5", {}, 0},
        NameCase{"D", {}, 0}, NameCase{"TV", {}, 0}, NameCase{"CV", {}, 0}, NameCase{"", {}, 0},
        NameCase{"d100", {}, 0}, NameCase{"D 5", {}, 0}, NameCase{"D-1", {}, 0},
        NameCase{"DV3", {}, 0}, NameCase{"TVX", {}, 0}, NameCase{"D1.5", {}, 0}),
    [](const auto &p) {
      const std::string text = p.param.text;
      std::string name = text.empty() ? "Empty" : "";
      // GoogleTest wants unique names of letters, digits and underscores, so "D-1" becomes
      // D_1_Refused. The cast keeps isalnum defined for negative characters.
      for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name + (p.param.area ? "" : "_Refused");
    });

// Contacts stay decimal although they are single bits: T 13 is T13, not a word and a hex digit.
TEST(CommonElementName, InTheEditorsForm) {
  EXPECT_EQ(ElementName(Area::M, 202), QStringLiteral("M12A"));
  EXPECT_EQ(ElementName(Area::P, 5), QStringLiteral("P05"));
  EXPECT_EQ(ElementName(Area::P, 4095), QStringLiteral("P255F"));
  EXPECT_EQ(ElementName(Area::D, 100), QStringLiteral("D100"));
  EXPECT_EQ(ElementName(Area::TV, 3), QStringLiteral("TV3"));
  EXPECT_EQ(ElementName(Area::CV, 255), QStringLiteral("CV255"));
  EXPECT_EQ(ElementName(Area::T, 13), QStringLiteral("T13"));
  EXPECT_EQ(ElementName(Area::C, 0), QStringLiteral("C0"));
}

// Every address of every area is named and parsed back to itself.
TEST(CommonElementName, ParsesBackForEveryAddress) {
  for (const AreaInfo &info : kAreas) {
    for (int address = 0; address < info.addresses; ++address) {
      const QString name = ElementName(info.area, address);
      const std::optional<Element> element = ParseElement(name);
      ASSERT_TRUE(element.has_value()) << name.toStdString();
      ASSERT_EQ(element->area, info.area) << name.toStdString();
      ASSERT_EQ(element->address, address) << name.toStdString();
    }
    // The first address past the end must be refused, for D 10000, which keeps the parser's limit
    // and the table's equal.
    EXPECT_FALSE(ParseElement(ElementName(info.area, info.addresses)).has_value()) << info.name;
  }
}

}  // namespace
}  // namespace vantrel::common
