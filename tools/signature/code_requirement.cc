/*
 * Parses requirement text into a CodeRequirement in two passes: tokenize splits it into bare
 * words, "=" signs and double-quoted strings, and parseCodeRequirement then matches the tokens
 * against three fixed clause shapes joined by "and". Any other shape, a repeated identifier or
 * team, or stray trailing text throws ToolError, so a requirement is never partly honoured.
 */
#include "tools/signature/code_requirement.h"

#include <vector>

#include "tools/common/tool_error.h"

namespace kiv::tools {

namespace {

// quoted marks a token that came from a string, so a quoted "and" or "anchor" is never taken as a
// keyword.
struct Token {
  std::string text;
  bool quoted = false;
};

std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      ++i;
    } else if (c == '=') {
      tokens.push_back({"=", false});
      ++i;
    } else if (c == '"') {
      // There are no escapes: the string ends at the next quote, so a value cannot contain one.
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) throw ToolError("unterminated string in requirement");
      tokens.push_back({text.substr(i + 1, end - i - 1), true});
      i = end + 1;
    } else {
      // A bare word ends at whitespace, "=" or a quote; for example leaf[subject.OU]="T" yields
      // leaf[subject.OU], then =, then the quoted T.
      size_t end = text.find_first_of(" \t\n=\"", i);
      if (end == std::string::npos) end = text.size();
      tokens.push_back({text.substr(i, end - i), false});
      i = end;
    }
  }
  return tokens;
}

bool isWord(const std::vector<Token>& tokens, size_t index, const char* word) {
  return index < tokens.size() && !tokens[index].quoted && tokens[index].text == word;
}

}  // namespace

CodeRequirement parseCodeRequirement(const std::string& text) {
  const std::vector<Token> tokens = tokenize(text);
  CodeRequirement requirement;
  size_t i = 0;
  if (tokens.empty()) throw ToolError("empty requirement");
  for (;;) {
    if (isWord(tokens, i, "anchor") && isWord(tokens, i + 1, "apple") &&
        isWord(tokens, i + 2, "generic")) {
      requirement.anchor = true;
      i += 3;
    } else if (isWord(tokens, i, "identifier") && i + 1 < tokens.size() &&
               !isWord(tokens, i + 1, "and") && !isWord(tokens, i + 1, "=")) {
      if (requirement.identifier) throw ToolError("identifier given twice");
      requirement.identifier = tokens[i + 1].text;
      i += 2;
    } else if (isWord(tokens, i, "certificate") && isWord(tokens, i + 1, "leaf[subject.OU]") &&
               isWord(tokens, i + 2, "=") && i + 3 < tokens.size() && tokens[i + 3].quoted) {
      if (requirement.team) throw ToolError("team given twice");
      requirement.team = tokens[i + 3].text;
      i += 4;
    } else {
      throw ToolError("unsupported requirement near: " +
                      (i < tokens.size() ? tokens[i].text : std::string("end")));
    }
    // Ending right after a clause is the only way out of the loop; a trailing "and" reaches the
    // error branch with i at the end and reports "end".
    if (i == tokens.size()) return requirement;
    if (!isWord(tokens, i, "and")) throw ToolError("expected \"and\" in requirement");
    ++i;
  }
}

}  // namespace kiv::tools
