#include "ui/application_opener.h"

#include "config/installer_failure.h"
#include "install/native_installer.h"
#include "platform/detached_process.h"

namespace kiv {

void openApplicationBundle(const std::filesystem::path& bundle) {
  const platform::PropertyListValue info = NativeInstaller::metadata(bundle);
  const platform::PropertyListValue* executable = info.find("CFBundleExecutable");
  // A name of one plain component, so the program is looked for in the bundle and nowhere else.
  if (!executable || executable->kind != platform::PropertyListValue::Kind::string ||
      executable->text.empty() || executable->text == "." || executable->text == ".." ||
      executable->text.find('/') != std::string::npos ||
      executable->text.find('\0') != std::string::npos)
    throw InstallerFailure::fromKey("invalidPackage");
  platform::startDetached(bundle / "Contents/MacOS" / executable->text);
}

}  // namespace kiv
