#pragma once

// Strings stamped by the build (see cmake/versions.cmake).
namespace Versions {
extern const char* const projectVersion;
extern const char* const gitVersionDescribe;
extern const char* const gitVersionBranch;
extern const char* const gitVersionHash;
extern const char* const agentBuildTimestamp;
} // namespace Versions
