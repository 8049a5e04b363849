#pragma once
// The scan folder list the user edits: all drives or a list of own folders,
// saved as ScanType and "Users/<account>.txt".
#include <string>
#include <vector>

namespace tavimo {

inline constexpr const char* DuplicateFolderText = "路径不能重复!";
inline constexpr const char* NoFolderSelectedText = "请选择要删除的库位置！";
inline constexpr const char* EmptyFolderListText = "扫描库文件位置不能为空！";

// The folder's own name as a tile shows it: the part between the last two
// "/" of a path ending in "/" ("/" for the root folder).
std::string FolderTitle(const std::string& path);

class TScanFolders {
public:
    enum TAddResult { Added, Duplicate, Ignored };

    // Loads the user's list and choice: own folders only when ScanType is "1"
    // and the list file exists.
    void Load(const std::string& userId);

    bool OwnFolders = false;        // "自定义搜索位置" chosen
    std::vector<std::string> Paths; // each ends with "/"

    // A folder from the picker; an empty one (cancelled) is ignored. The same
    // path, compared without case, is refused.
    TAddResult Add(std::string path);
    // false when index names no folder.
    bool Remove(int index);
    // An empty list of own folders cannot be saved.
    bool Valid() const { return !OwnFolders || !Paths.empty(); }
    // Writes ScanType and, for own folders, the list file (replaced whole);
    // all drives keeps an existing list and creates a missing one empty, so
    // the first-run guide is not offered again. false when the file could not
    // be written.
    bool Save(const std::string& userId) const;
};

} // namespace tavimo
