// What a blind user hears: Debian's Orca screen reader (tests/ui/with-screen-reader.sh) listens
// to the real window, driven with the keyboard alone, and its debug log's "SPEECH OUTPUT" lines
// are what it says. The program runs in a bundle with the string catalog, in German, so what is
// heard is in the user's language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "locale/size_text.h"
#include "platform/desktop/alert.h"
#include "tests/ui/display_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One thing Orca said, and when (seconds since midnight, from its log).
struct Utterance {
  double time = 0;
  std::string text;  // white space collapsed, without a closing full stop
};

std::ostream& operator<<(std::ostream& out, const std::vector<Utterance>& heard) {
  for (const Utterance& u : heard) out << "\n  \"" << u.text << "\"";
  return out;
}

std::string collapsed(std::string text) {
  // Sizes carry a no-break space between number and unit; a reader's log may show either.
  for (size_t at; (at = text.find("\u00a0")) != std::string::npos;) text.replace(at, 2, " ");
  std::istringstream words(text);
  std::string result;
  for (std::string word; words >> word;) result += (result.empty() ? "" : " ") + word;
  if (!result.empty() && result.back() == '.') result.pop_back();
  return result;
}

class ScreenReader : public testing::DisplayFixture {
 public:
  void SetUp() override {
    const char* log = std::getenv("KIV_ORCA_LOG");
    if (!log) GTEST_SKIP() << "no screen reader: run under tests/ui/with-screen-reader.sh";
    log_ = log;
    DisplayFixture::SetUp();
    services_.progressAnnouncementMilliseconds = kInterval;
    services_.completeAnnouncementMilliseconds = 1500;
    said();  // what was said before this test
  }

  // What Orca has said since the last call; an utterance may span lines of the log.
  // (Public: the alert's timer reads it.)
  std::vector<Utterance> said() {
    std::ifstream in(log_);
    in.seekg(read_);
    std::vector<Utterance> heard;
    const std::string prefix = "SPEECH OUTPUT: '";
    std::string pending;  // an utterance whose closing quote has not come yet
    double time = 0;
    bool open = false;
    for (std::string line; std::getline(in, line);) {
      if (in.eof()) break;  // a line still being written
      if (!open) {
        const size_t start = line.find(prefix);
        if (start == std::string::npos) {
          read_ = in.tellg();
          continue;
        }
        int hours = 0, minutes = 0;
        double seconds = 0;
        std::sscanf(line.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds);
        time = hours * 3600 + minutes * 60 + seconds;
        pending = line.substr(start + prefix.size());
        open = true;
      } else {
        pending += "\n" + line;
      }
      // The voice's settings may follow the closing quote.
      size_t end = pending.rfind("' {");
      if (end == std::string::npos) end = pending.rfind("'{");
      if (end == std::string::npos && !pending.empty() && pending.back() == '\'')
        end = pending.size() - 1;
      if (end == std::string::npos) continue;
      heard.push_back({time, collapsed(pending.substr(0, end))});
      open = false;
      read_ = in.tellg();
    }
    return heard;
  }

 protected:
  // Serves the main loop, collecting what Orca says, until done holds or the time is up.
  std::vector<Utterance> hear(const std::function<bool(const std::vector<Utterance>&)>& done,
                              std::chrono::milliseconds limit = 20s) {
    std::vector<Utterance> heard;
    testing::runMainLoopUntil(
        [&] {
          for (Utterance& u : said()) heard.push_back(std::move(u));
          return done(heard);
        },
        limit);
    return heard;
  }
  // Until the text has been said.
  std::vector<Utterance> hearUntil(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return hear([&](const std::vector<Utterance>& heard) { return count(heard, text) > 0; }, limit);
  }

  static int count(const std::vector<Utterance>& heard, const std::string& text) {
    return static_cast<int>(std::count_if(
        heard.begin(), heard.end(), [&](const Utterance& u) { return u.text == collapsed(text); }));
  }
  static bool mentions(const std::vector<Utterance>& heard, const std::string& text) {
    return std::any_of(heard.begin(), heard.end(),
                       [&](const Utterance& u) { return u.text.find(text) != std::string::npos; });
  }
  static std::string button(const std::string& name) { return name + " push button"; }
  // A screen as its first button's description speaks it.
  static std::string screen(const std::string& heading, const std::string& detail) {
    return heading + " " + detail;
  }

  static constexpr unsigned kInterval = 1500;
  fs::path log_;
  std::streamoff read_ = 0;
};

TEST_F(ScreenReader, AnInstallationIsHeardFromTheWindowToItsEnd) {
  stallFirstResponseHalfWay();
  makeWindow().makeKeyAndOrderFront();
  const std::string welcome = screen(
      L("welcome"), configuration_.productName() + " \u00b7 " + configuration_.productVersion());
  std::vector<Utterance> heard = hearUntil(welcome);
  EXPECT_EQ(count(heard, configuration_.productName() + " Installer frame"), 1) << heard;
  EXPECT_EQ(count(heard, button(L("install"))), 1) << heard;
  EXPECT_EQ(count(heard, welcome), 1) << heard;
  EXPECT_EQ(heard.size(), 3u) << "the window, its button and the screen, nothing else" << heard;

  key("Return");
  // Half the package, then a stall three announcement intervals long: the progress is heard
  // once, not again while it stands still.
  ASSERT_TRUE(partialHolds(served_.size() / 2));
  heard = hear([](const std::vector<Utterance>&) { return false; }, 3 * kInterval * 1ms);
  server_->release();
  for (Utterance& u : hear([&](const std::vector<Utterance>&) { return terminated_ == 1; }, 30s))
    heard.push_back(std::move(u));
  ASSERT_EQ(terminated_, 1) << heard;
  // The download: Pause with the screen once, then the progress at the announcement pace.
  EXPECT_EQ(count(heard, button(L("pause"))), 1) << heard;
  std::vector<Utterance> progress;
  for (const Utterance& u : heard)
    if (u.text.starts_with(collapsed(L("downloading"))) && u.text != collapsed(L("downloading")))
      progress.push_back(u);
  ASSERT_GE(progress.size(), 2u) << "the screen, and progress while it lasts" << heard;
  const std::string half = formattedSize(served_.size() / 2);
  const std::string total = formattedSize(served_.size());
  EXPECT_EQ(count(progress, screen(L("downloading"), L("sizeOfTotal", {half, total}))), 1)
      << "the bytes held during the stall, once" << heard;
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_NE(progress[i].text, progress[i - 1].text) << "each thing said once" << heard;
    EXPECT_GE(progress[i].time - progress[i - 1].time, kInterval / 1000.0 - 0.1) << heard;
  }
  EXPECT_TRUE(mentions(progress, collapsed(L("sizeOfTotal", {"", total}))))
      << "the bytes held, of the whole, heard while downloading" << heard;
  // Installing (heard when it lasts; the stand-ins install in a moment), then the end, heard
  // before the window closes.
  EXPECT_LE(count(heard, button(L("close"))), 1) << heard;
  EXPECT_LE(count(heard, screen(L("installing"), L("checking"))), 1) << heard;
  EXPECT_EQ(count(heard, button(L("open"))), 1) << heard;
  EXPECT_EQ(count(heard, screen(L("complete"), L("ready"))), 1) << heard;
  EXPECT_FALSE(mentions(heard, button(L("install")))) << "no stray title" << heard;
}

TEST_F(ScreenReader, AFailureIsHeardOnceAndTryAgainInstalls) {
  package = [this, first = std::make_shared<bool>(true)](const testing::RecordedRequest& r) {
    if (std::exchange(*first, false)) return testing::ScriptedResponse{.status = 404};
    return testing::HttpsTestServer::servingRanges(served_, r);
  };
  showWindow();
  hearUntil(button(L("install")));
  key("Return");
  std::vector<Utterance> heard = hear([&](const std::vector<Utterance>& heard) {
    return window_->state() == FlowState::failed && mentions(heard, collapsed(L("incomplete")));
  });
  ASSERT_EQ(window_->state(), FlowState::failed);
  heard = [&] {
    std::vector<Utterance> more = hear([](const std::vector<Utterance>&) { return false; }, 1s);
    heard.insert(heard.end(), more.begin(), more.end());
    return heard;
  }();
  // The focus was on the primary button when it became Try again: its new name and the screen.
  EXPECT_EQ(count(heard, button(L("retry"))) + count(heard, L("retry")), 1) << heard;
  EXPECT_EQ(count(heard, screen(L("incomplete"), shown().detail)), 1) << heard;
  EXPECT_FALSE(mentions(heard, button(L("install")))) << "no stray title" << heard;

  key("Return");  // Try again
  heard = hear([&](const std::vector<Utterance>&) { return terminated_ == 1; }, 30s);
  ASSERT_EQ(terminated_, 1) << heard;
  EXPECT_EQ(count(heard, screen(L("complete"), L("ready"))), 1) << heard;
  EXPECT_FALSE(mentions(heard, button(L("install")))) << "no stray title" << heard;
}

TEST_F(ScreenReader, TheOpenProductScreenIsHeard) {
  installCopy("1.4.1", "300");
  runInstalledCopy();
  showWindow();
  hearUntil(button(L("install")));
  key("Return");
  const std::string running = screen(L("running"), L("saveFirst"));
  std::vector<Utterance> heard = hearUntil(running);
  for (Utterance& u : hear([](const std::vector<Utterance>&) { return false; }, 1s))
    heard.push_back(std::move(u));
  EXPECT_EQ(window_->state(), FlowState::applicationRunning);
  // The focus was on the primary button when it became Quit and continue: its new name, then
  // the screen.
  EXPECT_EQ(count(heard, button(L("quitContinue"))) + count(heard, L("quitContinue")), 1) << heard;
  EXPECT_EQ(count(heard, running), 1) << heard;
}

TEST_F(ScreenReader, TheLaunchAlertIsHeardWithItsButtonOnce) {
  std::vector<Utterance> heard;
  // The alert runs a loop of its own: the check and the key press come from a timer in it.
  struct Listening {
    ScreenReader* test;
    std::vector<Utterance>* heard;
    int ticks = 0;
  } listening{this, &heard};
  g_timeout_add(
      100,
      +[](gpointer data) -> gboolean {
        auto* l = static_cast<Listening*>(data);
        for (Utterance& u : l->test->said()) l->heard->push_back(std::move(u));
        if (count(*l->heard, "OK push button") > 0 || ++l->ticks > 150) {
          key("Return");
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &listening);
  platform::showModalAlert(L("incomplete"), L("busy"));
  for (Utterance& u : hear([](const std::vector<Utterance>&) { return false; }, 500ms))
    heard.push_back(std::move(u));
  EXPECT_EQ(count(heard, "OK push button"), 1) << heard;
  EXPECT_FALSE(mentions(heard, "_OK")) << heard;
  EXPECT_EQ(count(heard, screen(L("incomplete"), L("busy"))), 1) << heard;
}

}  // namespace
}  // namespace kiv
