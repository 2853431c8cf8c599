#pragma once
#include <optional>
#include <string>

namespace kiv::tools {

// What a code-signing requirement demands of a signature.
struct CodeRequirement {
  bool anchor = false;                    // "anchor apple generic": a chain to the trusted anchor
  std::optional<std::string> identifier;  // identifier "..."
  std::optional<std::string> team;        // certificate leaf[subject.OU] = "..."
};

// Parses requirement text: clauses joined by "and". Throws ToolError for anything else.
CodeRequirement parseCodeRequirement(const std::string& text);

}  // namespace kiv::tools
