#include "platform/text/byte_size.h"

#include <glib.h>
#include <locale.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/no_destructor.h"
#include "platform/scope_exit.h"

namespace kiv::platform {

namespace {

// Numbers, messages and character set of the locale, opened once per name and kept for the
// process's life; none when it is not installed.
locale_t numbersAndMessages(const std::string& name) {
  struct Cache {
    std::mutex mutex;
    std::map<std::string, locale_t, std::less<>> locales;
  };
  static NoDestructor<Cache> cache;
  std::lock_guard lock(cache->mutex);
  auto found = cache->locales.find(name);
  if (found == cache->locales.end()) {
    const locale_t opened =
        name.empty() ? static_cast<locale_t>(nullptr)
                     : ::newlocale(LC_NUMERIC_MASK | LC_MESSAGES_MASK | LC_CTYPE_MASK,
                                   (name + ".UTF-8").c_str(), static_cast<locale_t>(nullptr));
    found = cache->locales.emplace(name, opened).first;
  }
  return found->second;
}

locale_t plainLocale() {
  static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return plain;
}

}  // namespace

std::string formatByteSize(uint64_t bytes, const std::vector<std::string>& localeNames) {
  locale_t chosen = plainLocale();
  for (const std::string& name : localeNames)
    if (locale_t locale = numbersAndMessages(name)) {
      chosen = locale;
      break;
    }
  // GLib prints with the thread's locale and looks its units up in the thread's messages.
  const locale_t previous = ::uselocale(chosen);
  ScopeExit restore([previous] { ::uselocale(previous); });
  std::unique_ptr<char, decltype(&g_free)> text(g_format_size(bytes), g_free);
  return text.get();
}

}  // namespace kiv::platform
