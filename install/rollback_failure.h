#pragma once
#include "config/installer_failure.h"

namespace kiv {

// The "recovery" failure of a swap whose rollback failed: both names stay as the renames left
// them. Callers recognise it by this type; users see the catalog text.
class RollbackFailure final : public InstallerFailure {
 public:
  RollbackFailure() : InstallerFailure(InstallerFailure::fromKey("recovery")) {}
};

}  // namespace kiv
