/*
 * Pins down how the JSON helpers parse, print and read values: parsing gives an empty result for
 * bad text instead of throwing, and the readers work on a parsed value and a key. Member order,
 * exact integers and the split between integers and floats have to survive a round trip. Nesting
 * is limited, and repeated keys follow one fixed rule.
 */
#include "base/json/json.h"

#include <gtest/gtest.h>

#include "base/json/json_limits.h"

using namespace lumex;

TEST(Json, CompactOutputKeepsOrderAndRawUtf8) {
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = "привет";
  value["m"] = Json::array({true, nullptr, 2.5});
  EXPECT_EQ(dumpJson(value), "{\"z\":1,\"a\":\"привет\",\"m\":[true,null,2.5]}");
  auto parsed = parseJson(std::string_view(R"({"b":1,"a":2})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(dumpJson(*parsed), R"({"b":1,"a":2})");
}

TEST(Json, IntegersStayExactAndDistinctFromFloats) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: read through one it would come back
  // as 9007199254740992.
  auto parsed = parseJson(std::string_view(R"({"big":9007199254740993,"f":2.0})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(integerValue(*parsed, "big"), 9007199254740993LL);
  // 2.0 is whole but written as a float, so it is not taken as an integer, and it prints with its
  // fraction again.
  EXPECT_EQ(integerValue(*parsed, "f"), std::nullopt);
  EXPECT_EQ(dumpJson(*parsed), R"({"big":9007199254740993,"f":2.0})");
}

TEST(Json, ParseRejectsTrailingJunkAndAcceptsBlanks) {
  EXPECT_FALSE(parseJson(std::string_view("{} x")));
  EXPECT_FALSE(parseJson(std::string_view("")));
  EXPECT_TRUE(parseJson(std::string_view("  {}\n")));
  // An array is valid JSON, but the object parser accepts only an object at the top.
  EXPECT_FALSE(parseJsonObject(QByteArray("[1]")));
}

TEST(Json, TextForms) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"("x")", "x"},
      {"null", "null"},
      {"12", "12"},
      {"-3", "-3"},
      {"2.0", "2.0"},
      {"2.5", "2.5"},
      {"1e21", "1e+21"},
      {"true", "true"},
      {"false", "false"},
      {"[1,\"a\"]", "[1, a]"},
      {R"({"k":1})", "{k: 1}"},
  };
  // Text inside a container loses its quotes, so ["a"] reads as [a]. The result is for display and
  // cannot be parsed back.
  for (const auto& c : cases) {
    auto parsed = parseJson(std::string_view(c.json));
    ASSERT_TRUE(parsed) << c.json;
    EXPECT_EQ(textForm(*parsed), QString::fromUtf8(c.text)) << c.json;
  }
  Json object = Json::object({{"n", nullptr}, {"v", 5}});
  // A missing key reads as null here and gives the word "null", while optionalText turns null into
  // no value.
  EXPECT_EQ(textForm(object, "missing"), "null");
  EXPECT_EQ(optionalText(object, "n"), std::nullopt);
  EXPECT_EQ(optionalText(object, "v"), QString("5"));
  EXPECT_EQ(textOr(object, "missing", "d"), "d");
}

TEST(Json, TrueOnlyForTheValueTrue) {
  auto parsed = parseJson(std::string_view(R"({"a":true,"b":"true","c":1,"d":false})"));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(isTrue(*parsed, "a"));
  EXPECT_FALSE(isTrue(*parsed, "b"));
  EXPECT_FALSE(isTrue(*parsed, "c"));
  EXPECT_FALSE(isTrue(*parsed, "d"));
  EXPECT_FALSE(isTrue(*parsed, "missing"));
}

TEST(Json, TolerantIntegers) {
  auto parsed = parseJson(std::string_view(R"({"i":42,"s":"17","neg":"-5","f":2.0,"bad":"1x","plus":"+3"})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(tolerantInteger(*parsed, "i"), 42);
  EXPECT_EQ(tolerantInteger(*parsed, "s"), 17);
  EXPECT_EQ(tolerantInteger(*parsed, "neg"), -5);
  // Text holding digits is accepted but a float is not, even when it is whole.
  EXPECT_EQ(tolerantInteger(*parsed, "f"), std::nullopt);
  EXPECT_EQ(tolerantInteger(*parsed, "bad"), std::nullopt);
  EXPECT_EQ(tolerantInteger(*parsed, "plus"), 3);
  EXPECT_EQ(tolerantInteger(*parsed, "missing"), std::nullopt);
  // One sign at most, then decimal digits only: blanks are not trimmed, and a sign alone is no
  // number.
  for (const char* bad : {"+-5", "-+5", "+", "-", " 5", "5 ", "0x10"})
    EXPECT_EQ(parseWholeNumber(QString::fromLatin1(bad)), std::nullopt) << bad;
}

namespace {

// Builds depth levels around inner. Objects need a key at each level, so the prefilled brackets
// are dropped and close is not used: depth 2 gives {"k":{"k":1}}.
std::string nested(int depth, char open, char close, std::string_view inner = "1") {
  std::string text(static_cast<size_t>(depth), open);
  if (open == '{') {
    text.clear();
    for (int i = 0; i < depth; ++i) text += R"({"k":)";
    text += inner;
    text += std::string(static_cast<size_t>(depth), '}');
    return text;
  }
  text += inner;
  text += std::string(static_cast<size_t>(depth), close);
  return text;
}

}  // namespace

TEST(Json, NestingDeeperThanTheLimitIsNotJson) {
  for (const char open : {'[', '{'}) {
    const char close = open == '[' ? ']' : '}';
    SCOPED_TRACE(std::string(1, open));
    // The limit itself is allowed and one level more is refused, for arrays and objects alike.
    EXPECT_TRUE(parseJson(nested(maxJsonDepth, open, close)));
    EXPECT_FALSE(parseJson(nested(maxJsonDepth + 1, open, close)));
    EXPECT_FALSE(parseJson(nested(100'000, open, close)));
    // Unclosed: refused without walking to the end of the text first.
    EXPECT_FALSE(parseJson(std::string(1'000'000, open)));
  }
  // The outer object counts as a level too: with maxJsonDepth - 1 arrays inside, the total is
  // exactly the limit.
  EXPECT_TRUE(parseJson(R"({"a":)" + nested(maxJsonDepth - 1, '[', ']') + "}"));
  EXPECT_FALSE(parseJson(R"({"a":)" + nested(maxJsonDepth, '[', ']') + "}"));
}

TEST(Json, LargeObjectsKeepTheFirstPlaceAndLastValueOfARepeatedKey) {
  std::string text = "{";
  // Each key comes twice: k49999 gets 49999 and then 99999. k0 gets 0, 50000 and finally "last"
  // from the line after the loop.
  for (int i = 0; i < 100'000; ++i)
    text += "\"k" + std::to_string(i % 50'000) + "\":" + std::to_string(i) + ",";
  text += R"("k0":"last"})";
  const auto parsed = parseJson(text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 50'000u);
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ((*parsed)["k0"], "last");
  EXPECT_EQ((*parsed)["k49999"], 99'999);
  // A repeated key keeps its first position, so the member at index 40 is still k40.
  EXPECT_EQ(std::next(parsed->begin(), 40).key(), "k40");

  const auto small = parseJson(std::string_view(R"({"a":1,"b":2,"a":3})"));
  ASSERT_TRUE(small);
  EXPECT_EQ(dumpJson(*small), R"({"a":3,"b":2})");
}
