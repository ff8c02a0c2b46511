// The node list's forms: a door's description read back, the activity as the table says it,
// and JSON with the caller's texts in UTF-8 and escaped.
#include "poll/nodes.h"

#include <gtest/gtest.h>

namespace {

TEST(Nodes, DescriptionIsReadBackAndUnknownLinesAreSkipped) {
  NodeInfo info;
  ASSERT_TRUE(parse_node_info("node=2\ncaller=Erika\nlocation=Kiel\nsince=1767225600\n"
                              "time_left=41\nactivity=answering\nquestion=3\nlocal=1\n"
                              "future=ignored\nno equals sign\n",
                              info));
  EXPECT_EQ(info.node, 2u);
  EXPECT_EQ(info.caller, "Erika");
  EXPECT_EQ(info.location, "Kiel");
  EXPECT_EQ(info.since, 1767225600);
  EXPECT_EQ(info.time_left, 41);
  EXPECT_TRUE(info.local);
  EXPECT_EQ(activity_text(info), "answering question 3");
  EXPECT_FALSE(parse_node_info("caller=Nobody\n", info));  // no node: not a door's answer
}

TEST(Nodes, JsonCarriesTheTextsInUtf8AndEscaped) {
  NodeInfo info;
  info.node = 1;
  info.caller = "J\x81rgen \"Q\" \\";  // ü in code page 437
  info.location = "M\x81nchen";
  info.activity = "main menu";
  const std::string json = nodes_json({info});
  EXPECT_NE(json.find("\"caller\": \"J\xC3\xBCrgen \\\"Q\\\" \\\\\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"location\": \"M\xC3\xBCnchen\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"question\""), std::string::npos) << json;
  EXPECT_EQ(nodes_json({}), "[]\n");

  NodeInfo busy;
  busy.node = 3;
  busy.activity = "not answering";
  busy.answered = false;
  const std::string busy_json = nodes_json({busy});
  EXPECT_NE(busy_json.find("\"since\": null, \"since_epoch\": null, \"time_left\": null"),
            std::string::npos) << busy_json;
}

}  // namespace
