// The fixed layout of a project folder and names shown for paths.
#pragma once

#include <string>

namespace vexa {

struct Project;

std::string joinPath(const std::string& folder, const std::string& sub, const std::string& name);
std::string joinPath(const std::string& folder, const std::string& name);

std::string projectJsonPath(const std::string& folder);
std::string framesDir(const std::string& folder);
std::string colmapDir(const std::string& folder);
std::string databasePath(const std::string& folder);
std::string sparseDir(const std::string& folder);
std::string datasetDir(const std::string& folder);
// The external dataset when the project has one, else its dataset folder.
std::string trainingDatasetDir(const Project& project);
std::string outputDir(const std::string& folder);
std::string plyPath(const std::string& folder);
std::string splatPath(const std::string& folder);
std::string trainingLogPath(const std::string& folder);
std::string checkpointPath(const std::string& folder);
std::string cameraMaskPath(const std::string& folder);

// Creates the folder with frames/, colmap/, dataset/ and output/; errors are ignored.
void createProjectFolders(const std::string& folder);
// True when folder/project.json is a regular file.
bool isProjectDir(const std::string& folder);
// An existing folder's own name (a trailing separator ignored); otherwise
// the last component without its last extension.
std::string displayName(const std::string& path);
// The last component; "" when the path ends in a separator.
std::string fileName(const std::string& path);

}  // namespace vexa
