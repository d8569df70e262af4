/*
 * Sets up a member's storage, writes records into memory-mapped files and runs the thread that
 * keeps fresh files ahead of the writer. SetUp fixes the flagged id range, opens and locks the
 * list, replays the day in a playback run, fills every ring slot, makes position 1 current and
 * writes a header record there, and only then starts the thread. Store, Append and AppendToLast
 * run on the deliver thread and go through Room and Advance. The writer and the thread share only
 * each slot's ready flag: the writer clears it on leaving a file, and the thread then unmaps that
 * slot and creates a new file into it. Stop and DiscardSetUp undo a set-up.
 */
#include "infra/vorn/AppMsgStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "infra/vorn/AppMsgDeliver.h"
#include "infra/vorn/HqtrsClient.h"
#include "infra/vorn/VornSystem.h"
#include "infra/vorn/VornWire.h"

namespace OXA {
namespace VORN {

namespace {

// Size of the zero chunks written when fallocate is refused; the last chunk is cut to what is left
// of the file.
constexpr std::size_t kZeroBlock = 2048;

// Copies a record with its version byte last: a writer killed part-way leaves a version of
// 0 there, which a reader takes for the end of the records.
void Commit(uint8_t* dst, const uint8_t* src, std::size_t n) {
    std::memcpy(dst + 1, src + 1, n - 1);
    __atomic_store_n(dst, src[0], __ATOMIC_RELEASE);
}

bool WriteAll(int fd, const void* data, std::size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        // EINTR and EAGAIN retry the same bytes; a return of 0 counts as failure, so the loop
        // cannot spin forever on a write that makes no progress.
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// One host setting, written straight to its file (no shell) as a line.
bool WriteSetting(const std::string& path, const char* value) {
    // There is no O_CREAT, so a setting file the host lacks is reported as a failure and never
    // created; O_TRUNC drops the old value before the new line goes in.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string line = std::string(value) + "\n";
    const bool ok = WriteAll(fd, line.data(), line.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

// Partitions are gathered by member index from 0 up to the coordinator's member count, so playback
// can map a member index to its partition.
StorageConfig StorageConfig::Of(CVornSystem& system) {
    StorageConfig c;
    c.has_base_path = system.BasePath() != nullptr;
    c.base_path = c.has_base_path ? system.BasePath() : "";
    c.group_id = system.Identity().group_id;
    c.member_id = system.Identity().member_id;
    c.date = system.Date();
    c.msgs = system.Hqtrs().Msgs();
    for (std::size_t i = 0; i < system.Hqtrs().Members().size(); ++i)
        c.partitions.push_back(system.PartitionOf(static_cast<int>(i)));
    c.storage_core = system.ThreadCore(VornThread::kStorage);
    c.host_tuning = system.HostTuning();
    c.user_data = system.UserData();
    c.options = system.StorageOpts();
    return c;
}

bool StorageFolder(char* out, std::size_t cap, const char* base_path) {
    int n;
    if (!base_path) {
        n = std::snprintf(out, cap, ".%cvorn_data", '/');
    } else {
        const std::size_t len = std::strlen(base_path);
        if (len > 0 && base_path[len - 1] == '/')
            n = std::snprintf(out, cap, "%svorn_data", base_path);
        else
            n = std::snprintf(out, cap, "%s%cvorn_data", base_path, '/');
    }
    // snprintf returns the length it wanted, so n >= cap means the path was cut and is rejected
    // rather than used.
    return n > 0 && static_cast<std::size_t>(n) < cap;
}

CAppMsgStorage::CAppMsgStorage(CVornSystem& system) : m_sys(system) {}

CAppMsgStorage::~CAppMsgStorage() { Stop(); }

bool CAppMsgStorage::SetUp(int run_mode, VornDeliverCallback callback) {
    return SetUp(StorageConfig::Of(m_sys), run_mode, callback);
}

bool CAppMsgStorage::Flagged(int16_t msg_id) const {
    // An id below the range gives a negative index. For example, with low 100 and high 105 there
    // are six flags: id 103 reads flag 3, while ids 99 and 106 both answer false.
    const int32_t i = static_cast<int32_t>(msg_id) - m_lowId;
    return i >= 0 && static_cast<std::size_t>(i) < m_flags.size() && m_flags[static_cast<std::size_t>(i)];
}

std::string CAppMsgStorage::FilePath(int number) const {
    char path[256];
    // Number 7 gives "..._0007.dat"; a number above 9999 prints in full. A path that would not fit
    // gives an empty string, which CreateFile treats as a failure.
    const int n = std::snprintf(path, sizeof path, "%s%cin_%03d_%03d_%d_%04d.dat", m_folder, '/', m_cfg.group_id,
                                m_cfg.member_id, m_cfg.date, number);
    return (n > 0 && static_cast<std::size_t>(n) < sizeof path) ? std::string(path) : std::string();
}

bool CAppMsgStorage::SetUp(const StorageConfig& config, int run_mode, VornDeliverCallback callback) {
    // Stop comes first, so a second SetUp never runs against a live thread or old mappings; the
    // record of what was made is then reset for this attempt only.
    Stop();
    m_made.clear();
    m_madeFolder = false;
    m_listBase = -1;
    m_cfg = config;
    m_created.store(0, std::memory_order_release);
    m_unlocked.store(0, std::memory_order_release);
    m_lost.store(0, std::memory_order_relaxed);
    // the ids of the own group flagged 'Y'; any other id is never stored
    int32_t low = 0, high = -1;
    bool any = false;
    for (const HqtrsMsgInfo& m : m_cfg.msgs) {
        if (m.group_id != m_cfg.group_id || m.store_flag != 'Y') continue;
        if (!any || m.msg_id < low) low = m.msg_id;
        if (!any || m.msg_id > high) high = m.msg_id;
        any = true;
    }
    // When no id is flagged, storage stays off (m_on false), Store stores nothing, and the launch
    // still succeeds.
    if (!any) {
        m_sys.Note("Non-Storage Mode.");
        return true;
    }
    m_lowId = low;
    m_flags.assign(static_cast<std::size_t>(high - low + 1), 0);
    for (const HqtrsMsgInfo& m : m_cfg.msgs)
        if (m.group_id == m_cfg.group_id && m.store_flag == 'Y') m_flags[static_cast<std::size_t>(m.msg_id - low)] = 1;

    m_async = m_cfg.storage_core >= 0;
    m_sys.Note(m_async ? "Async-Storage Mode." : "Sync-Storage Mode.");
    m_fileSize = m_cfg.options.file_size;
    // A size below 4096, or one that is not a multiple of kStorageGuard, falls back to the
    // default. For example, 5000 falls back, while 4096 is kept with a limit of 4096 -
    // kStorageGuard.
    if (m_fileSize < 4096 || m_fileSize % kStorageGuard != 0) m_fileSize = kStorageFileSize;
    m_limit = m_fileSize - kStorageGuard;
    if (m_async && m_cfg.host_tuning) TuneHost();

    if (!StorageFolder(m_folder, sizeof m_folder, m_cfg.has_base_path ? m_cfg.base_path.c_str() : nullptr)) {
        m_sys.Note("Open App-Msg-Storage File Fail: Create Dir (vorn_data) Error.");
        return false;
    }
    struct stat st;
    // EEXIST covers a folder made by another process between stat and mkdir. Only a mkdir done
    // here sets m_madeFolder, so DiscardSetUp never removes a folder it did not make.
    if (::stat(m_folder, &st) != 0) {
        if (::mkdir(m_folder, 0754) == 0)
            m_madeFolder = true;
        else if (errno != EEXIST) {
            m_sys.Note("Open App-Msg-Storage File Fail: Create Dir (vorn_data) Error.");
            return false;
        }
    }
    const int n = std::snprintf(m_listPath, sizeof m_listPath, "%s%clist_%03d_%03d_%d.txt", m_folder, '/',
                                m_cfg.group_id, m_cfg.member_id, m_cfg.date);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof m_listPath) {
        m_sys.Note("Open App-Msg-Storage File Fail: Open File (%s) Error.", m_listPath);
        DiscardSetUp();
        return false;
    }
    int used = 0;
    m_playback = run_mode != 0;
    if (!OpenList(m_playback)) {
        DiscardSetUp();
        return false;
    }
    // m_listBase is the length before this set-up adds lines. It is 0 after a normal run's
    // truncation and the old length in a playback run; DiscardSetUp cuts back to it.
    if (std::fseek(m_list, 0, SEEK_END) == 0) m_listBase = std::ftell(m_list);
    if (run_mode != 0) {
        std::rewind(m_list);
        PlaybackContext pc;
        pc.callback = callback;
        pc.user_data = m_cfg.user_data;
        pc.partitions = m_cfg.partitions;
        pc.log = &m_sys.Log();
        CStoragePlayback playback(std::move(pc));
        // ReplayList reports in used the number the new files follow; HighestFileNumber then
        // raises it over files on disk that the list does not name.
        const bool ok = playback.ReplayList(m_list, &used);
        if (!ok) {
            DiscardSetUp();
            return false;
        }
        // new files never replace one of the day, listed or not (a damaged line may hide
        // one): they are numbered after the highest there is and after every list line
        const int highest = HighestFileNumber();
        if (highest > used) used = highest;
        playback.Finish();
        // a last line cut short of its newline must not run into the first new one
        const bool cut = std::fseek(m_list, -1, SEEK_END) == 0 && std::fgetc(m_list) != '\n';
        std::fseek(m_list, 0, SEEK_END);
        if (cut) std::fputc('\n', m_list);
    }

    // MCL_CURRENT locks only the pages mapped so far; the ring files created next ask for locking
    // through MAP_LOCKED themselves.
    if (m_cfg.host_tuning && ::mlockall(MCL_CURRENT) != 0)
        m_sys.Note("Storage: Lock Current Pages Fail ( errno %d ).", errno);

    m_ringSize = m_async ? kAsyncStorageRing : kSyncStorageRing;
    // SlotOf masks with m_ringSize - 1, so the ring size must be a power of two, as both 8 and 64
    // are.
    m_slots.reset(new Slot[static_cast<std::size_t>(m_ringSize)]);
    m_first = used;
    m_nextNumber = used + 1;
    m_current = 0;
    m_currentNumber = 0;
    // Position p is slot (p - 1) & (size - 1). Every slot is filled before the thread starts, so
    // at launch the whole ring is ready and only the set-up touches m_nextNumber.
    for (int position = 1; position <= m_ringSize; ++position) {
        Slot& slot = SlotOf(position);
        if (!CreateNext(slot)) {
            DiscardSetUp();
            return false;
        }
        if (slot.made) m_made.push_back(FilePath(slot.number));
    }
    m_on = true;
    // With m_current at 0, NextFile clears no ready flag and makes position 1 current at offset 0.
    if (!NextFile()) {
        DiscardSetUp();
        return false;
    }
    VornHeader h;
    h.type = kPktStorageHeader;
    h.sequence = 0;
    h.src_group_id = h.src_group_index = h.src_member_id = h.src_member_index = 0;
    h.dst_group_id = h.dst_member_id = 0;
    uint8_t header[kHeaderSize];
    if (BuildControl(header, sizeof header, h) != kHeaderSize) {
        DiscardSetUp();
        return false;
    }
    // Only the first file of a run begins with this header record; files reached later through
    // NextFile start their records at offset 0.
    Commit(m_map, header, kHeaderSize);
    m_offset = kHeaderSize;

    // The thread starts last, so a failure anywhere earlier has no thread to stop; DiscardSetUp
    // still calls Stop to release the mappings and the list.
    if (!m_thread.Start("vorn_storage", m_cfg.storage_core, [this](bool pinned) { Loop(pinned); })) {
        m_sys.Note("Init Storage Thread Fail.");
        DiscardSetUp();
        return false;
    }
    return true;
}

void CAppMsgStorage::TuneHost() {
    struct Setting {
        const char* name;
        const char* value;
    };
    static const Setting kSettings[] = {
        {"dirty_expire_centisecs", "3000"}, {"dirty_background_ratio", "5"}, {"dirty_ratio", "80"},
        {"dirty_writeback_centisecs", "500"}, {"swappiness", "1"},
    };
    // A setting that cannot be written is logged and skipped; it never fails the set-up.
    for (const Setting& s : kSettings) {
        const std::string path = m_cfg.options.vm_dir + "/" + s.name;
        if (WriteSetting(path, s.value))
            m_sys.Note("Storage Host Setting ( %s ): %s.", path, s.value);
        else
            m_sys.Note("Storage Host Setting ( %s ): Write %s Fail ( errno %d ).", path, s.value, errno);
    }
}

int CAppMsgStorage::HighestFileNumber() const {
    char prefix[64];
    const int n = std::snprintf(prefix, sizeof prefix, "in_%03d_%03d_%d_", m_cfg.group_id, m_cfg.member_id, m_cfg.date);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof prefix) return 0;
    const std::size_t plen = static_cast<std::size_t>(n);
    int highest = 0;
    DIR* dir = ::opendir(m_folder);
    if (!dir) return 0;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (std::strncmp(name, prefix, plen) != 0) continue;
        const char* p = name + plen;
        long number = 0;
        std::size_t digits = 0;
        // At most 9 digits are read, so the number fits an int. A longer run of digits leaves p on
        // a digit, the ".dat" test fails, and that name is skipped; "..._0012.dat" yields 12.
        for (; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) number = number * 10 + (*p - '0');
        if (digits == 0 || std::strcmp(p, ".dat") != 0) continue;
        if (number > highest) highest = static_cast<int>(number);
    }
    ::closedir(dir);
    return highest;
}

bool CAppMsgStorage::OpenList(bool playback) {
    // a playback appends to the day's list; a normal run empties it, once it holds the lock
    const int flags = O_RDWR | O_CLOEXEC | (playback ? O_APPEND : 0);
    // O_EXCL is tried first only to learn whether this run created the list, so that DiscardSetUp
    // can delete it instead of cutting it back. Because the list is opened before any data file,
    // it is always first in m_made.
    int fd = ::open(m_listPath, flags | O_CREAT | O_EXCL, 0664);
    if (fd >= 0)
        m_made.push_back(m_listPath);
    else if (errno == EEXIST)
        fd = ::open(m_listPath, flags | O_CREAT, 0664);
    if (fd < 0) {
        m_sys.Note("Open App-Msg-Storage File Fail: Open File (%s) Error.", m_listPath);
        return false;
    }
    // LOCK_NB makes a second run fail at once rather than wait; the lock lives on the descriptor
    // and so lasts until m_list is closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            m_sys.Note("Open App-Msg-Storage File Fail: List (%s) Is Held By Another Run Of This Member.", m_listPath);
            return false;
        }
        // a file system without locks: the run goes on as it always did
        m_sys.Note("Open App-Msg-Storage File Warning: List (%s) Cannot Be Locked ( errno %d ).", m_listPath, errno);
    }
    // fdopen with "w" does not truncate an existing descriptor, so a normal run empties the list
    // here, after it holds the lock and before anything is written.
    if (!playback && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        m_sys.Note("Open App-Msg-Storage File Fail: Open File (%s) Error.", m_listPath);
        return false;
    }
    // "a+" lets ReplayList read the list from the start while every fprintf still lands at the
    // end.
    m_list = ::fdopen(fd, playback ? "a+" : "w");
    if (!m_list) {
        ::close(fd);
        m_sys.Note("Open App-Msg-Storage File Fail: Open File (%s) Error.", m_listPath);
        return false;
    }
    return true;
}

bool CAppMsgStorage::CreateNext(Slot& slot) {
    for (;;) {
        const int number = m_nextNumber;
        // A taken number is skipped for good; a failed creation leaves m_nextNumber unchanged, so
        // the next call retries the same number.
        switch (CreateFile(number, slot)) {
            case Created::kOk:
                ++m_nextNumber;
                return true;
            case Created::kTaken:
                ++m_nextNumber;
                m_sys.Note("Open App-Msg-Storage File Warning: Open File (%s) Taken, File Number ( %d ) Skipped.",
                           FilePath(number), number);
                break;
            case Created::kFailed:
                return false;
        }
    }
}

CAppMsgStorage::Created CAppMsgStorage::CreateFile(int number, Slot& slot) {
    const std::string path = FilePath(number);
    // a playback run adds to the day's files: it never truncates one that exists, which a
    // normal run reuses; neither run follows a link or waits on a FIFO under the name. Whether
    // the file was there before decides whether it may go again with a failed launch.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = path.empty() ? -1 : ::open(path.c_str(), flags | O_EXCL, 0664);
    const bool made = fd >= 0;
    // In a playback run an existing name stays unopened here, so the lstat below reports it as
    // taken.
    if (fd < 0 && !path.empty() && errno == EEXIST && !m_playback) fd = ::open(path.c_str(), flags | O_TRUNC, 0664);
    struct stat st;
    if (fd < 0) {
        // something holds the name: the number is not for this run
        if (!path.empty() && ::lstat(path.c_str(), &st) == 0) return Created::kTaken;
        m_sys.Note("Open App-Msg-Storage File Fail: Open File (%s) Error (001).", path);
        return Created::kFailed;
    }
    // O_NONBLOCK let a FIFO open without blocking. fstat then turns away anything that is not a
    // regular file, and O_NONBLOCK is cleared before any writes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Created::kTaken;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // a file made here and not finished goes again (its number is tried again), and leaves
    // the disk it could not fill
    auto fail = [&](const char* text) {
        m_sys.Note(text, path);
        if (made) RemoveMade(path, "Not Finished");
        return Created::kFailed;
    };
    // When fallocate is refused, the file is rebuilt by writing zeros, so every block is allocated
    // before the mapping is populated.
    if (::fallocate(fd, 0, 0, static_cast<off_t>(m_fileSize)) != 0) {
        static const uint8_t kZeros[kZeroBlock] = {0};
        bool ok = ::ftruncate(fd, 0) == 0;
        for (std::size_t done = 0; ok && done < m_fileSize; done += kZeroBlock)
            ok = WriteAll(fd, kZeros, m_fileSize - done < kZeroBlock ? m_fileSize - done : kZeroBlock);
        if (!ok) {
            ::close(fd);
            return fail("Open App-Msg-Storage File Fail: Open File (%s) Error (002).");
        }
    }
    void* map = ::mmap(nullptr, m_fileSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE | MAP_LOCKED, fd, 0);
    if (map == MAP_FAILED) {
        // locking refused (limits, rights): the pages are still populated up front
        const int refused = errno;
        map = ::mmap(nullptr, m_fileSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        // fetch_add returns 0 only for the first unlocked file of the set-up, so the fallback is
        // logged once while FilesUnlocked still counts each one.
        if (map != MAP_FAILED && m_unlocked.fetch_add(1, std::memory_order_acq_rel) == 0)
            m_sys.Note("Storage File (%s) Mapped Unlocked: Lock Refused ( errno %d ).", path, refused);
    }
    ::close(fd);
    if (map == MAP_FAILED) return fail("Open App-Msg-Storage File Fail: Open File (%s) Error (003).");
    // The zeroing also wipes an old file that a normal run reused, and it touches each page, so
    // later records find them already present.
    std::memset(map, 0, m_fileSize);
    ::msync(map, m_fileSize, MS_SYNC);
    if (m_list) {
        // The file is listed before ready is set, so the list names it before the writer can store
        // anything in it.
        std::fprintf(m_list, "%s\n", path.c_str());
        std::fflush(m_list);
    }
    slot.map = static_cast<uint8_t*>(map);
    slot.number = number;
    slot.made = made;
    m_created.fetch_add(1, std::memory_order_acq_rel);
    // The release store publishes map and number. NextFile and Loop read ready with acquire, so
    // they never see a ready slot with old fields.
    slot.ready.store(true, std::memory_order_release);
    return Created::kOk;
}

void CAppMsgStorage::ReleaseSlot(Slot& slot) {
    // The ready flag is left as it is: a slot being recycled was already cleared by the writer,
    // and Stop drops the whole array.
    if (slot.map) ::munmap(slot.map, m_fileSize);
    slot.map = nullptr;
    slot.number = 0;
    slot.made = false;
}

void CAppMsgStorage::RemoveMade(const std::string& path, const char* why) {
    if (::unlink(path.c_str()) == 0)
        m_sys.Note("Remove App-Msg-Storage File (%s): %s.", path, why);
    else if (errno != ENOENT)
        m_sys.Note("Remove App-Msg-Storage File (%s) Fail ( errno %d ).", path, errno);
}

void CAppMsgStorage::DiscardSetUp() {
    Stop();
    // a list that was there names the files made after its first length: those lines go
    struct stat st;
    // The list came first in m_made only when this set-up created it. In that case it is deleted
    // below instead of being cut back.
    const bool list_made = !m_made.empty() && m_made.front() == m_listPath;
    if (!list_made && m_listBase >= 0 && ::stat(m_listPath, &st) == 0 && st.st_size > m_listBase) {
        if (::truncate(m_listPath, static_cast<off_t>(m_listBase)) == 0)
            m_sys.Note("Cut App-Msg-Storage List (%s) Back To ( %ld ) Bytes: Lines Of A Failed Launch.", m_listPath,
                       m_listBase);
        else
            m_sys.Note("Cut App-Msg-Storage List (%s) Fail ( errno %d ).", m_listPath, errno);
    }
    m_listBase = -1;
    // newest first: the list names the files, so it goes last
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) RemoveMade(*it, "Made By A Failed Launch");
    m_made.clear();
    if (m_madeFolder) {
        if (::rmdir(m_folder) == 0)
            m_sys.Note("Remove App-Msg-Storage Dir (%s): Made By A Failed Launch.", m_folder);
        else
            m_sys.Note("Remove App-Msg-Storage Dir (%s) Fail ( errno %d ).", m_folder, errno);
        m_madeFolder = false;
    }
}

bool CAppMsgStorage::NextFile() {
    if (!m_slots) return false;
    if (m_current != 0) {
        // Clearing ready is what tells Loop this file has been left. In sync mode the thread is
        // waiting on m_event rather than spinning, so it is also woken.
        SlotOf(m_current).ready.store(false, std::memory_order_release);
        if (!m_async) m_event.Set();
    }
    Slot& next = SlotOf(m_current + 1);
    const int tries = m_cfg.options.next_file_tries > 0 ? m_cfg.options.next_file_tries : 1;
    // next_file_tries bounds the busy wait. A slot the thread has not refilled by then makes the
    // caller's record fail instead of blocking delivery.
    for (int t = 0; t < tries; ++t) {
        if (next.ready.load(std::memory_order_acquire)) {
            m_map = next.map;
            m_offset = 0;
            m_haveLast = false;
            m_lastData = nullptr;
            ++m_current;
            m_currentNumber = next.number;
            return true;
        }
        CpuRelax();
    }
    return false;
}

uint8_t* CAppMsgStorage::Room(std::size_t record) {
    if (!m_on || !m_map) return nullptr;
    // A record larger than m_limit fits no file, so it fails without moving on. Otherwise one that
    // does not fit here moves to the next file at offset 0; for example, offset m_limit - 10 and a
    // 33-byte record switch files.
    if (m_offset + record > m_limit && (record > m_limit || !NextFile())) return nullptr;
    return m_map + m_offset;
}

void CAppMsgStorage::Advance(std::size_t record, const uint8_t* data) {
    m_lastRecord = m_offset;
    m_haveLast = true;
    // m_lastData ties the record to the message's data pointer; AppendToLast accepts extras only
    // for that pointer, and Append passes null so its records never take extras.
    m_lastData = data;
    m_offset += record;
}

bool CAppMsgStorage::Append(const uint8_t* record, std::size_t length) {
    uint8_t* dst = (record && length >= kHeaderSize) ? Room(length) : nullptr;
    if (!dst) return false;
    Commit(dst, record, length);
    Advance(length, nullptr);
    return true;
}

bool CAppMsgStorage::Store(int16_t msg_id, const uint8_t* datagram, std::size_t length) {
    // Storage off or an unflagged id counts as success, so the caller delivers without any loss
    // being counted.
    if (!m_on || !Flagged(msg_id)) return true;
    const bool sound =
        datagram && length >= kAppHeaderSize && length - kAppHeaderSize <= static_cast<std::size_t>(kMaxAppData);
    const std::size_t record = length + sizeof(int32_t);  // the HHMMSS behind the datagram
    uint8_t* dst = sound ? Room(record) : nullptr;
    if (dst) {
        // record - 1 bytes are copied from datagram + 1, which also takes in the 4 HHMMSS bytes
        // the caller places right after the datagram's length bytes.
        std::memcpy(dst + 1, datagram + 1, record - 1);
        // the payload-length field as storage reads it: data length, no extra yet
        const uint16_t data_length = static_cast<uint16_t>(length - kAppHeaderSize);
        const int16_t extra = 0;
        std::memcpy(dst + 19, &data_length, sizeof data_length);
        std::memcpy(dst + 21, &extra, sizeof extra);
        __atomic_store_n(dst, kVornVersion, __ATOMIC_RELEASE);
        Advance(record, datagram + kAppHeaderSize);
        return true;
    }
    m_lost.fetch_add(1, std::memory_order_relaxed);
    int64_t held = 0;
    // Allow limits how often this failure is logged; held reports failures passed over since the
    // last line, and every failure still counts in m_lost.
    if (m_failLog.Allow(MonotonicNs(), &held)) {
        if (held == 0)
            m_sys.Note("Deliver Message Fatal: Storage Fail.");
        else
            m_sys.Note("Deliver Message Fatal: Storage Fail. ( %lld Not Logged )", static_cast<long long>(held));
    }
    return false;
}

bool CAppMsgStorage::AppendToLast(const uint8_t* message, const void* extra, uint32_t length) {
    if (!m_on || !m_map || !message || !extra || length < 1 || length > static_cast<uint32_t>(kStorageMaxExtra))
        return false;
    if (!m_haveLast || message != m_lastData) return false;
    uint8_t* rec = m_map + m_lastRecord;
    const uint8_t* header = message - kAppHeaderSize;  // inside the buffer that was stored
    // the buffer may hold a later message by now: sequence and source must still match
    if (std::memcmp(rec + 2, header + 2, 4) != 0 || std::memcmp(rec + 7, header + 7, 2) != 0 ||
        std::memcmp(rec + 11, header + 11, 2) != 0)
        return false;
    uint16_t data_length = 0;
    int16_t old_extra = 0;
    std::memcpy(&data_length, rec + 19, sizeof data_length);
    std::memcpy(&old_extra, rec + 21, sizeof old_extra);
    const std::size_t total = static_cast<std::size_t>(old_extra) + length;
    if (old_extra < 0 || total > static_cast<std::size_t>(kStorageMaxExtra)) return false;
    // The extras may go only right behind the last record, which is the case when nothing was
    // written after it. For example, with data_length 40 and old extra 10, m_offset must equal
    // m_lastRecord + kStorageRecordFixed + 50. Extras may run into the guard bytes past m_limit
    // but never past the file's end.
    if (m_lastRecord + kStorageRecordFixed + data_length + static_cast<std::size_t>(old_extra) != m_offset ||
        m_offset + length > m_fileSize)
        return false;
    std::memcpy(m_map + m_offset, extra, length);
    // the length last: a writer killed before it leaves the record as it was
    const int16_t grown = static_cast<int16_t>(total);
    // A signal fence only keeps the compiler from moving the length store ahead of the extra
    // bytes; the writer is the only thread that stores here.
    __atomic_signal_fence(__ATOMIC_RELEASE);
    std::memcpy(rec + 21, &grown, sizeof grown);
    m_offset += length;
    return true;
}

void CAppMsgStorage::Loop(bool pinned) {
    if (pinned)
        m_sys.Note("Storage Thread(%s) Start, Bind CPU Core Id(%d) ...", "vorn_storage", m_cfg.storage_core);
    else
        m_sys.Note("Storage Thread(%s) Start ...", "vorn_storage");
    // the file at position i + 1 has been left once the writer cleared its ready flag, and
    // from the ring's (size - 5)th file on the slot five positions ahead is recycled for the
    // next new file
    int i = 0;
    while (!m_thread.StopRequested()) {
        if (!SlotOf(i + 1).ready.load(std::memory_order_acquire)) {
            // The first size - 5 positions use slots filled at set-up. From then on, position i +
            // 6 wraps onto a slot the writer has already left. For example, with 8 slots, the
            // writer leaving position 4 recycles slot 0 as position 9.
            if (i >= m_ringSize - kStorageFilesAhead) {
                Slot& slot = SlotOf(i + kStorageFilesAhead + 1);
                ReleaseSlot(slot);
                // A creation that keeps failing is retried until the stop request, with timed
                // waits in between; meanwhile the writer may find the slot not ready and lose
                // records.
                while (!CreateNext(slot)) {
                    if (m_thread.StopRequested()) return;
                    m_event.TimedWait(1);
                }
            }
            ++i;
            continue;
        }
        // A pinned thread spins on its own core; an unpinned one sleeps in timed waits, which Set
        // in NextFile or Stop cuts short.
        if (pinned)
            CpuRelax();
        else
            m_event.TimedWait(1);
    }
}

void CAppMsgStorage::Stop() {
    // The thread is joined before any slot is unmapped, so Loop never touches a released mapping.
    // Every step tolerates a second call, so the destructor, SetUp and DiscardSetUp may all call
    // Stop.
    m_thread.RequestStop();
    m_event.Set();
    m_thread.Join();
    if (m_slots)
        for (int s = 0; s < m_ringSize; ++s) ReleaseSlot(m_slots[static_cast<std::size_t>(s)]);
    m_slots.reset();
    if (m_list) std::fclose(m_list);
    m_list = nullptr;
    m_on = false;
    m_map = nullptr;
    m_current = 0;
    m_currentNumber = 0;
    m_offset = 0;
    m_haveLast = false;
    m_lastData = nullptr;
    m_ringSize = 0;
}

bool AppendToLastMsg(CVornSystem& system, const uint8_t* message, const void* extra, uint32_t length) {
    // The deliver-thread check keeps the writer's offset and last record single-threaded; a call
    // from any other thread appends nothing.
    if (!system.Launched() || !CAppMsgDeliver::OnDeliverThreadOf(&system)) return false;
    CAppMsgDeliver* deliver = system.Deliver();
    return deliver && deliver->Storage().AppendToLast(message, extra, length);
}

}  // namespace VORN
}  // namespace OXA
