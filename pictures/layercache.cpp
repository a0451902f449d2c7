/*
 * Gives a layer already read from a file again while some caller still holds it, instead of
 * reading the file anew. A request takes the file's state, looks under the lock for an entry with
 * equal state and page, and reads the file only when none is left. The list holds layers weakly,
 * so it keeps none alive.
 */
#include "picturefile.h"

#include <QFileInfo>
#include <QMutex>

#include <sys/stat.h>

#include <list>
#include <mutex>

namespace {

// What tells one state of a file from another.
struct FileState
{
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    // Moves on even when a program sets the modified time back after writing.
    timespec changed {};

    bool operator==(const FileState &other) const
    {
        const auto same = [](const timespec &a, const timespec &b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return path == other.path && device == other.device && inode == other.inode
            && size == other.size && same(modified, other.modified) && same(changed, other.changed);
    }
};

// False for a path that cannot be examined or is no regular file; such a file is read at each
// request and never listed.
bool StateOf(const QString &fileName, FileState &state)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(fileName).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    state.path = QFileInfo(fileName).absoluteFilePath();
    state.device = status.st_dev;
    state.inode = status.st_ino;
    state.size = status.st_size;
    state.modified = status.st_mtim;
    state.changed = status.st_ctim;
    return true;
}

struct Entry
{
    FileState state;
    PageRender page;
    Layer::Weak layer;
};

QBasicMutex g_mutex;
std::list<Entry> g_entries;

// Entries of layers that nothing holds any more: their memory has gone with their last holder.
void ForgetUnused()
{
    g_entries.remove_if([](const Entry &entry) { return entry.layer.expired(); });
}

} // namespace

Layer ReadLayerFile(const QString &fileName, const Progress &progress, const PageRender &page)
{
    FileState before;
    const bool known = StateOf(fileName, before);
    if (known) {
        const std::lock_guard lock(g_mutex);
        ForgetUnused();
        for (const Entry &entry : g_entries) {
            if (!(entry.state == before) || !(entry.page == page))
                continue;
            // The last holder may let go on another thread after ForgetUnused, as the mutex does
            // not guard holders.
            const Layer held = Layer::FromWeak(entry.layer);
            if (held.isNull())
                continue;
            progress.Finish();
            return held;
        }
    }
    PictureReadOptions options;
    options.page = page;
    // Read without the lock, so two threads may both read one file and add an entry each; a search
    // takes the first still held.
    Layer layer = ReadLayerFileOnce(fileName, progress, options);
    // Kept only when the file was the same before and after it was read.
    FileState after;
    if (known && StateOf(fileName, after) && after == before) {
        const std::lock_guard lock(g_mutex);
        ForgetUnused();
        g_entries.push_back({before, page, layer.weak()});
    }
    return layer;
}
