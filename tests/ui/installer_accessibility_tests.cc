// The window as a screen reader sees it: a real accessibility client (tests/ui/atspi_probe.py,
// AT-SPI through pyatspi) on the accessibility bus reads the tree on every screen, presses the
// primary button through its action, and hears the focus event that announces a new screen.
// What a screen reader says is tested with Orca itself (screen_reader_tests.cc).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/text/json.h"
#include "tests/support/child_process.h"
#include "tests/ui/display_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using platform::Json;

// Runs the AT-SPI probe script as a child process and reads back the JSON it writes. Each call
// waits on the GTK main loop rather than blocking, and each probe gets its own numbered output
// file.
class Accessibility : public testing::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    // The tests below wait 400 ms after each screen change before reading the tree, which is
    // longer than this setting.
    services_.completeAnnouncementMilliseconds = 200;  // an accessibility client listens
  }

  // Runs the probe to its end, serving the main loop meanwhile (the window answers its calls).
  Json probe(const std::vector<std::string>& arguments) {
    // Numbering the file per call (probe-1.json, probe-2.json, …) keeps a later probe from reading
    // an earlier probe's output.
    const fs::path output = dir_ / ("probe-" + std::to_string(++probes_) + ".json");
    // The probe gets this process's id and the output path ahead of the command word and its
    // arguments.
    std::vector<std::string> all = {kProbe, std::to_string(::getpid()), output.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    testing::ChildProcess child("/usr/bin/python3", all);
    // A plain blocking wait would stall the main loop that answers the probe's queries, so the
    // probe could never finish.
    EXPECT_TRUE(
        testing::runMainLoopUntil([&] { return child.hasExited(); }, std::chrono::seconds(60)));
    EXPECT_EQ(child.exitStatus(), 0) << "probe " << arguments.front();
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    // An empty output, as when the probe wrote nothing, yields a null Json instead of a parse
    // exception, and the expectations on its members then fail.
    return text.str().empty() ? Json() : Json::parse(text.str());
  }

  // The window's tree: the application's only frame.
  Json window() {
    // The first child that is a visible frame is returned; hidden frames are skipped.
    Json app = probe({"tree"});
    for (const Json& child : app["children"])
      if (child["role"] == "frame" && contains(child["states"], "visible")) return child;
    ADD_FAILURE() << "no window in " << app.dump();
    return Json();
  }

  // A text with its white space as a reader speaks it: single spaces.
  static std::string collapsed(const std::string& text) {
    std::istringstream words(text);
    std::string result;
    // The stream's >> splits on any white space, so "Download\n  failed " becomes "Download
    // failed", and an all-blank text becomes "".
    for (std::string word; words >> word;) result += (result.empty() ? "" : " ") + word;
    return result;
  }

  static bool contains(const Json& list, const std::string& item) {
    // Elements are compared as Json values, so only string elements can equal the item.
    return std::find(list.begin(), list.end(), item) != list.end();
  }

  // Every node of the tree, depth first.
  static void collect(const Json& node, std::vector<Json>& into) {
    // Pre-order: a node is pushed before its children, so the list follows the tree from top to
    // bottom.
    into.push_back(node);
    for (const Json& child : node["children"]) collect(child, into);
  }
  static std::vector<Json> nodes(const Json& tree) {
    std::vector<Json> all;
    collect(tree, all);
    return all;
  }
  // The showing nodes with the role.
  static std::vector<Json> withRole(const Json& tree, const std::string& role) {
    std::vector<Json> found;
    // Nodes without the "visible" state, such as another screen's hidden buttons, stay in the tree
    // but are left out here.
    for (const Json& node : nodes(tree))
      if (node["role"] == role && contains(node["states"], "visible")) found.push_back(node);
    return found;
  }
  static std::vector<std::string> names(const std::vector<Json>& list) {
    std::vector<std::string> found;
    for (const Json& node : list) found.push_back(node["name"]);
    return found;
  }

  // The script is found through the source folder set at build time, so the tests do not depend on
  // the working directory.
  static inline const std::string kProbe = std::string(KIV_SOURCE_DIR) + "/tests/ui/atspi_probe.py";
  int probes_ = 0;
};

TEST_F(Accessibility, EveryScreenReadsAsHeadingButtonsAndBarWithNamesValuesAndStates) {
  showWindow();
  InstallerWindow& w = *window_;
  struct Screen {
    const char* name;
    std::function<void()> show;
    std::string heading;
    std::vector<std::string> buttons;  // showing, in the window's order
    std::string focused;
    bool progress, busy;
  };
  // L("close") leads every list. The complete screen holds two buttons with that name, and neither
  // may be focused, since Open is.
  const Screen screens[] = {
      {"welcome", [] {}, L("welcome"), {L("close"), L("install")}, L("install"), false, false},
      {"downloading",
       [&] {
         w.working(L("downloading"), L("connecting"), 0.0);
         w.view().setProgressValue(42);
         w.view().showSecondary(true);
       },
       L("downloading"),
       {L("close"), L("pause")},
       L("pause"),
       true,
       false},
      {"installing",
       [&] { w.working(L("installing"), L("checking"), std::nullopt); },
       L("installing"),
       {L("close")},
       L("close"),
       true,
       true},
      {"failure",
       [&] { w.showFailure(std::make_exception_ptr(InstallerFailure::fromKey("network"))); },
       L("incomplete"),
       {L("close"), L("retry")},
       L("retry"),
       false,
       false},
      {"application running",
       [&] { w.showApplicationRunning(std::nullopt); },
       L("running"),
       {L("close"), L("quitContinue"), L("cancel")},
       L("quitContinue"),
       false,
       false},
      {"complete",
       [&] { w.showComplete(); },
       L("complete"),
       {L("close"), L("open"), L("close")},
       L("open"),
       false,
       false},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    screen.show();
    // The predicate is never true, so this waits the full 400 ms, longer than the 200 ms set in
    // SetUp.
    testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(400));  // announced
    const Json tree = window();
    EXPECT_EQ(tree["name"], configuration_.productName() + " Installer");
    EXPECT_EQ(names(withRole(tree, "heading")), std::vector<std::string>{screen.heading});
    const std::vector<Json> buttons = withRole(tree, "push button");
    EXPECT_EQ(names(buttons), screen.buttons);
    for (const Json& button : buttons) {
      SCOPED_TRACE(button["name"].get<std::string>());
      EXPECT_EQ(button["actions"], Json::array({"click"}));
      EXPECT_TRUE(contains(button["states"], "focusable"));
      // Exactly the button named by focused carries the "focused" state on each screen.
      EXPECT_EQ(contains(button["states"], "focused"), button["name"] == screen.focused);
      // Both sides are collapsed, so only the words of the current heading and detail have to
      // match, not their spacing.
      EXPECT_EQ(collapsed(button["description"]), collapsed(shown().heading + " " + shown().detail))
          << "every button is described by the screen as it is";
    }
    const std::vector<Json> bars = withRole(tree, "progress bar");
    // This is an ASSERT, so bars[0] below is read only when the count matched; a mismatch ends the
    // whole test, not just this screen.
    ASSERT_EQ(bars.size(), screen.progress ? 1u : 0u);
    if (screen.progress) {
      EXPECT_EQ(bars[0]["name"], L("progress"));
      EXPECT_EQ(contains(bars[0]["states"], "busy"), screen.busy);
      EXPECT_EQ(bars[0]["value"]["min"], 0);
      EXPECT_EQ(bars[0]["value"]["max"], 100);
      // Only a determinate bar has a current value to check; the downloading screen set it to 42
      // above.
      if (!screen.busy) {
        EXPECT_EQ(bars[0]["value"]["current"], 42);
      }
    }
    // Decoration is hidden: no pictures, and nothing named after its widget class (what GTK
    // says of a widget without a name).
    for (const Json& node : nodes(tree)) {
      EXPECT_NE(node["role"], "image") << node.dump();
      // Any node named after a registered type, for example "GtkBox", makes g_type_from_name
      // return a valid type and fails here.
      EXPECT_EQ(g_type_from_name(node["name"].get<std::string>().c_str()), G_TYPE_INVALID)
          << node.dump();
    }
  }
}

TEST_F(Accessibility, PressingInstallThroughItsActionStartsTheDownload) {
  // The package stalls at half its size, so the flow stays in downloading long enough to be
  // observed.
  stallFirstResponseHalfWay();
  showWindow();
  EXPECT_EQ(probe({"press", L("install")}), true);
  ASSERT_TRUE(waitForState(FlowState::downloading));
  // Half the package on disk shows that the press through the action really started a fetch.
  EXPECT_TRUE(partialHolds(served_.size() / 2));
}

TEST_F(Accessibility, TheFailureScreenIsAnnouncedByTheFocusLandingOnRetryWithIt) {
  package = [](const testing::RecordedRequest&) {
    return testing::ScriptedResponse{.status = 404};
  };
  showWindow();
  const fs::path output = dir_ / "events.jsonl";
  // The listener runs for the rest of the test and writes one line per event, the first being
  // "ready".
  testing::ChildProcess listener("/usr/bin/python3",
                                 {kProbe, std::to_string(::getpid()), output.string(), "listen"});
  auto lines = [&] {
    std::vector<std::string> all;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  };
  // The press waits for "ready" so that the focus event cannot fire before the listener hears it.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return !lines().empty(); }, std::chrono::seconds(30)))
      << "the listener is ready";
  window_->primaryPressed();
  ASSERT_TRUE(waitForState(FlowState::failed));
  Json heard;
  // The whole file is reread on each pass, and the last event named after Retry is kept.
  EXPECT_TRUE(testing::runMainLoopUntil([&] {
    for (const std::string& line : lines()) {
      if (line == "ready") continue;
      Json event = Json::parse(line);
      if (event["name"] == L("retry")) heard = event;
    }
    return !heard.is_null();
  })) << "focus events heard: "
      << lines().size() - 1;
  EXPECT_EQ(heard["type"], "object:state-changed:focused");
  EXPECT_EQ(heard["role"], "push button");
  EXPECT_EQ(collapsed(heard["description"]), collapsed(L("incomplete") + " " + shown().detail))
      << "the screen reader speaks the new screen";
}

TEST_F(Accessibility, AFailureToOpenIsAnnouncedOnOpen) {
  // With one open failure set, the flow still reaches installed, and the detail turns to the
  // invalid-package message checked below.
  openFailures_ = 1;
  showWindow();
  window_->primaryPressed();
  ASSERT_TRUE(waitForState(FlowState::installed));
  const std::string failure = InstallerFailure::fromKey("invalidPackage").message();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return shown().detail == failure; }));
  testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(400));  // announced
  // Only the Open button is checked: it must hold the focus and be described by the complete
  // heading plus the failure.
  for (const Json& button : withRole(window(), "push button")) {
    if (button["name"] != L("open")) continue;
    EXPECT_TRUE(contains(button["states"], "focused"));
    EXPECT_EQ(collapsed(button["description"]), collapsed(L("complete") + " " + failure));
  }
}

}  // namespace
}  // namespace kiv
