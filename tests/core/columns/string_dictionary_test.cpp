/*
 * Pushes 200,000 distinct texts twice through a builder, in blocks and then singly, and expects
 * the second pass to reuse the codes of the first. Row 200,005 must therefore have code 5.
 */
#include "core/columns/string_dictionary.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace quarvel::columns {
namespace {

TEST(StringColumnBuilder, CodesTextsInFirstSeenOrderWhileItsIndexGrowsOrIsReserved) {
  // Enough texts for two of them to share a 32-bit hash.
  constexpr std::size_t DISTINCT = 200'000;
  std::vector<std::string> texts{"", std::string(1, '\0')};
  while (texts.size() < DISTINCT) texts.push_back(std::to_string(texts.size()));
  const std::vector<std::string_view> views(texts.begin(), texts.end());

  for (const bool reserved : {false, true}) {
    StringColumnBuilder builder(2 * DISTINCT);
    builder.push(std::span(views).first(1'000));
    // Reserving after 1,000 texts means that the entries already indexed must keep their codes.
    // Six bytes for each text are enough, as the longest is "199999".
    if (reserved) builder.reserve(DISTINCT, 6 * DISTINCT, 4);
    builder.push(std::span(views).subspan(1'000));
    for (const std::string& text : texts) builder.push(text);
    const DictStringStorage column = std::move(builder).finish();

    ASSERT_EQ(column.entries->size(), DISTINCT);
    EXPECT_EQ(column.entries->max_width(), 6U);
    for (std::size_t row = 0; row < column.rows(); ++row) {
      ASSERT_EQ(column.codes[row], row % DISTINCT);
      ASSERT_EQ(column.text_at(row), texts[row % DISTINCT]);
    }
  }
}

}  // namespace
}  // namespace quarvel::columns
