#include "pathutil/pathutil.h"

// Placeholder until path handling lands.
PathParts SplitPath(std::string_view) { return {}; }
std::string BuildPath(std::string_view, std::string_view, std::string_view, std::string_view) { return {}; }
void ReplaceExtension(std::string&, std::string_view) {}
