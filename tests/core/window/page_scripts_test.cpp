/*
 * Checks a gate that keeps scripts while a page loads and releases them in order once it opens.
 */
#include "window/page_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glintora {
namespace {

TEST(ScriptGate, HoldsScriptsWhileADocumentLoads) {
    ScriptGate gate;
    EXPECT_FALSE(gate.pass("a").has_value());  // a new window starts loading
    EXPECT_FALSE(gate.pass("b").has_value());
    EXPECT_EQ(gate.open(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gate.pass("c"), "c");
    gate.close();  // the page reloads
    EXPECT_FALSE(gate.pass("d").has_value());
    EXPECT_EQ(gate.kept(), 1u);
    EXPECT_EQ(gate.open(), (std::vector<std::string>{"d"}));
    // Opening hands the kept scripts over once, so none can run twice.
    EXPECT_TRUE(gate.open().empty());
}

}  // namespace
}  // namespace glintora
