// The code requirement text the codesign stand-in is given with -R.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/common/tool_error.h"
#include "tools/signature/code_requirement.h"

namespace {

// The requirement written back in its plain form: quoted values, clauses joined by "and".
std::string written(const kiv::tools::CodeRequirement& requirement) {
  std::string text;
  auto clause = [&text](const std::string& part) { text += (text.empty() ? "" : " and ") + part; };
  if (requirement.anchor) clause("anchor apple generic");
  if (requirement.identifier) clause("identifier \"" + *requirement.identifier + "\"");
  if (requirement.team) clause("certificate leaf[subject.OU] = \"" + *requirement.team + "\"");
  return text;
}

bool operator==(const kiv::tools::CodeRequirement& a, const kiv::tools::CodeRequirement& b) {
  return a.anchor == b.anchor && a.identifier == b.identifier && a.team == b.team;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kiv::tools::CodeRequirement requirement;
  try {
    requirement = kiv::tools::parseCodeRequirement(text);
  } catch (const kiv::tools::ToolError&) {
    return 0;
  }
  KIV_FUZZ_CHECK(requirement.anchor || requirement.identifier || requirement.team);
  // What was understood reads back the same from its plain form.
  if ((requirement.identifier && requirement.identifier->find('"') != std::string::npos) ||
      (requirement.team && requirement.team->find('"') != std::string::npos))
    return 0;
  KIV_FUZZ_CHECK(kiv::tools::parseCodeRequirement(written(requirement)) == requirement);
  return 0;
}
