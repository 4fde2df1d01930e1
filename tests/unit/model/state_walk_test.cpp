// The shared-state table walked without MPI: which items a job sends, and
// the checks rank 0 makes before it sends anything.
#include <gtest/gtest.h>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "model/builtin/builtin_layer.h"
#include "model/state_broadcast.h"
#include "model_fixture.h"

namespace velor {
namespace {

long items_for(bool emabs, bool subbeam, bool iso, int global) {
  LumoraCore& lc = lumoracore;
  lc.reset();
  lc.useemabsfuncflag = emabs;
  lc.subbeamdescriptionflag = subbeam;
  lc.isoflag = iso;
  lc.numberofglobalisoratios = global;
  StateWalk w(StateWalk::Mode::Digest);
  walk_builtin_state(w);
  return w.items();
}

TEST(StateWalk, OptionalGroupsDecideTheItems) {
  variables.reset();
  functioncalling.reset();
  // 185 items always, the channel-integration switch and the transition
  // counts behind them; then the groups.
  EXPECT_EQ(items_for(false, false, false, 0), 187);
  EXPECT_EQ(items_for(true, false, false, 0), 188);
  EXPECT_EQ(items_for(false, true, false, 0), 191);
  EXPECT_EQ(items_for(false, false, true, 0), 190);
  EXPECT_EQ(items_for(false, false, true, 2), 191);
  EXPECT_EQ(items_for(false, false, false, 2), 187);  // global ratios only with isotopologues
  EXPECT_EQ(items_for(true, true, true, 1), 196);
  lumoracore.reset();
}

TEST(StateWalk, DigestFollowsTheContent) {
  testing::JobSpec s;
  s.x = {1.0, 2.0};
  s.y = {1.0, 2.0};
  s.e = {1.0, 1.0};
  s.params = {{"a", 1.0, true, 0.0, 2.0}};
  testing::build_job(s);
  lumoracore.reset();
  auto digest = [] {
    StateWalk w(StateWalk::Mode::Digest);
    walk_builtin_state(w);
    return w.digest();
  };
  const auto base = digest();
  EXPECT_EQ(digest(), base);
  variables.expdatay(1, 2, 1) = 2.5;
  EXPECT_NE(digest(), base);
  variables.expdatay(1, 2, 1) = 2.0;
  // Trailing blanks of a text are not part of its value.
  variables.fitparametername(1) = "a   ";
  EXPECT_EQ(digest(), base);
  functioncalling.parameterformat(1, 1, 1) = "(F8.4)";
  EXPECT_NE(digest(), base);
}

TEST(StateWalk, InconsistentStateOnRankZeroIsReported) {
  struct Case {
    const char* what;
    void (*spoil)();
    const char* message;
  };
  const std::vector<Case> cases{
      {"an array with other extents than its sizes", [] { variables.lengthexpdata.allocate(3); },
       "Item lengthexpdata: rank 0 holds (1:3) but the sizes sent before give (1:1)."},
      {"a text longer than its field",
       [] { variables.fitparametername(1) = std::string(513, 'x'); },
       "Item fitparametername: a text of 513 characters exceeds its field of 512 characters:"},
      {"a registered format longer than its field",
       [] { functioncalling.parameterformat(1, 1, 1) = "(ES25.15E3)"; },
       "Item parameterformat: a text of 11 characters exceeds its field of 10 characters:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::JobSpec s;
    s.x = {1.0};
    s.y = {1.0};
    s.e = {1.0};
    s.params = {{"a", 1.0, true, 0.0, 2.0}};
    testing::build_job(s);
    lumoracore.reset();
    c.spoil();
    testing::Capture capture;
    StateWalk w(StateWalk::Mode::Digest);
    EXPECT_THROW(walk_builtin_state(w), FatalError);
    EXPECT_NE(capture.out.str().find(c.message), std::string::npos) << capture.out.str();
    EXPECT_NE(capture.out.str().find("Error in subroutine BroadCastMPIVariables:"), std::string::npos);
  }
}

TEST(StateWalk, ArraysRankZeroDoesNotHoldTravelAsZeros) {
  // The molecule table of the parameter list is shorter than the list of all
  // molecules; a table the driver never allocated is sent as zeros.
  variables.reset();
  functioncalling.reset();
  LumoraCore& lc = lumoracore;
  lc.reset();
  lc.totalnumberofmolecules = 3;
  lc.numbercomponentspermolecule.allocate(Dim{0, 1});
  lc.numbercomponentspermolecule(1) = 2;
  auto digest = [] {
    StateWalk w(StateWalk::Mode::Digest);
    walk_builtin_state(w);
    return w.digest();
  };
  const auto held = digest();
  lc.numbercomponentspermolecule.allocate(Dim{0, 3});
  lc.numbercomponentspermolecule(1) = 2;
  EXPECT_EQ(digest(), held);
  lc.reset();
}

}  // namespace
}  // namespace velor
