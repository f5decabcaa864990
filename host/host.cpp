/*
 * Plays the host to a plugin library: it hands over a table of C functions, calls the plugin's
 * callbacks and notes what passes between them as entries of a record. The order is Load, Init,
 * then calls, deliveries and tasks, then Shutdown and Unload. Control enters the plugin through
 * IntoPlugin and comes back through the Api functions, which find their Host and pass on to its On
 * methods; a yield can run further callbacks inside the waiting one. Time is virtual and stands
 * still until the host moves it. Misuse by the plugin goes through Fail into the record instead of
 * being thrown.
 */
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/library.h"
#include "host/virtual_clock.h"

namespace KuaHost {

namespace {

// Serves as the statusText of the responses; being static, it outlives each of them and needs no
// owner.
constexpr const char kEmptyText[] = "";

// A yield may run a task that yields in turn, and each level takes native stack, so the nesting is
// cut off here before the stack runs out.
constexpr int kMaxYieldDepth = 32;
// A wait that has yielded this often has nothing left that could end it: whatever it waits for, nothing
// the host runs brings it. The plugin's loop cannot be broken from outside, so the host stops the process
// rather than record yields until memory runs out.
constexpr uint64_t kMaxYieldsInOneWait = 100000;
// The same bound for all the yields of one callback of the host, whatever waits they belong to: a plugin
// that begins and ends a wait around each of its yields never meets the bound above.
constexpr uint64_t kMaxYieldsInOneCallback = 100000;
constexpr size_t kMaxTaskRuns = 1000000;  // per Advance or RunDue: beyond, a task keeps rescheduling itself
// Upper bound, 65536, for the parameter and header counts read from the plugin's records. A larger
// number is taken for an unset field, and the array is then not read at all.
constexpr uint32_t kMaxRecordCount = 1u << 16;
constexpr uint32_t kMaxBodyBytes = 64u << 20;
constexpr uint64_t kMaxStreamBytes = 256ull << 20;
constexpr uint32_t kStreamBuffer = 4096;
// Filled into the statistics before the plugin is asked, so that a word it left alone shows in the
// record instead of passing for a zero.
constexpr uint32_t kUnwrittenWord = 0xA5A5A5A5u;

// The registry of live hosts. The plugin calls back through plain C functions that carry a table,
// stream or response address but no Host, so the owner is looked up here. Nothing is locked: hosts
// and their plugins belong on one thread.
std::vector<Host*>& Hosts() {
    static std::vector<Host*> hosts;
    return hosts;
}

// Raised for each Host, so a context saved from one host is caught by CheckContext when it is used
// with another.
uint32_t nextContext = 0x4B550001u;

std::string Hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", value);
    return buffer;
}

// Division rounds correctly, so whole nanosecond counts read back as the seconds they were made from
// (300000000 gives 0.3, where multiplying by 1e-9 gives 0.30000000000000004). The quotient goes through
// memory: on x87 it would otherwise reach the caller with excess precision and compare unequal to 0.3.
double ToSeconds(uint64_t nanoseconds) {
    const volatile double seconds = static_cast<double>(nanoseconds) / 1e9;
    return seconds;
}

uint64_t ToNanoseconds(double seconds) {
    // Written as a negation so that NaN ends here too, along with zero and negative delays.
    if (!(seconds > 0)) return 0;
    // Rounds instead of truncating: a product that falls a hair short of a whole nanosecond would
    // otherwise lose one.
    const double ns = std::round(seconds * 1e9);
    // The conversion of a double beyond 64 bits is undefined, so large and infinite values stop
    // here. Half the maximum leaves room for the caller to add the present time without wrapping
    // round.
    if (ns >= 1.8e19) return std::numeric_limits<uint64_t>::max() / 2;
    return static_cast<uint64_t>(ns);
}

std::string MethodOf(uint32_t code, const char* methodName) {
    // Code 8 is the one whose method is given as text in the record; Call fills methodName under
    // the same condition.
    if (code == 8) return methodName ? methodName : "";
    return MethodText(code);
}

// ---- The host function table handed to the plugin.

uint32_t KUA_HOST_CALL ApiRequest(PluginHostApi* api, PluginHostResponse* response,
                                  const PluginHostRequest* request) {
    // The pattern of all the Api functions: the table's address tells which Host is meant. An
    // unknown table has been reported by FromApi by then, and the call answers 0 without doing
    // anything.
    Host* host = Host::FromApi(api);
    return host ? host->OnRequest(response, request) : 0;
}
uint32_t KUA_HOST_CALL ApiFunction1(PluginHostApi* api, uint32_t first, uint32_t second) {
    Host* host = Host::FromApi(api);
    return host ? host->OnFunction1(first, second) : 0;
}
uint32_t KUA_HOST_CALL ApiSendEvent(PluginHostApi* api, const PluginHostEvent* event) {
    Host* host = Host::FromApi(api);
    return host ? host->OnSendEvent(event) : 0;
}
uint32_t KUA_HOST_CALL ApiSubscribe(PluginHostApi* api, const char* name, uint32_t context,
                                    PluginHostEventCallback callback, void* userData, uint32_t flag) {
    Host* host = Host::FromApi(api);
    return host ? host->OnSubscribe(name, context, callback, userData, flag) : 0;
}
uint32_t KUA_HOST_CALL ApiUnsubscribe(PluginHostApi* api, const char* name, uint32_t context) {
    Host* host = Host::FromApi(api);
    return host ? host->OnUnsubscribe(name, context) : 0;
}
uint32_t KUA_HOST_CALL ApiSchedule(PluginHostApi* api, const char* label, PluginHostTaskCallback callback,
                                   void* userData, double delay, uint32_t flag) {
    Host* host = Host::FromApi(api);
    return host ? host->OnSchedule(label, callback, userData, delay, flag) : 0;
}
uint32_t KUA_HOST_CALL ApiYield(PluginHostApi* api) {
    Host* host = Host::FromApi(api);
    return host ? host->OnYieldCall() : 0;
}
uint32_t KUA_HOST_CALL ApiBeginWait(PluginHostApi* api, const char* label, uint32_t flag) {
    Host* host = Host::FromApi(api);
    return host ? host->OnBeginWaitCall(label, flag) : 0;
}
uint32_t KUA_HOST_CALL ApiEndWait(PluginHostApi* api) {
    Host* host = Host::FromApi(api);
    return host ? host->OnEndWaitCall() : 0;
}
uint32_t KUA_HOST_CALL ApiLog(PluginHostApi* api, int32_t level, const char* text) {
    Host* host = Host::FromApi(api);
    return host ? host->OnLog(level, text) : 0;
}

bool KUA_HOST_CALL StreamRead(void* stream, uint8_t* buffer, uint32_t* length, bool* more);
void KUA_HOST_CALL StreamRelease(void* stream);

void KUA_HOST_CALL ResponseFree(PluginHostResponse* response) {
    // The plugin passes nothing but the response, so the hosts are asked in turn; OnResponseFree
    // answers false for a response that is not its own. If none takes it, the newest host gets the
    // failure in its record.
    for (Host* host : Hosts()) {
        if (host->OnResponseFree(response)) return;
    }
    std::fprintf(stderr, "kua-host: free called for a response that no host filled\n");
    if (!Hosts().empty()) Hosts().back()->Fail("free called for a response that the host did not fill");
}

}  // namespace

// A response the host filled for the plugin, until the plugin calls its free function.
struct Host::Outstanding {
    std::string label;  // "GET /url"
    // Owns the memory that the response's result.value points into; it must live until the plugin
    // calls free.
    std::unique_ptr<MarshalledValue> body;
    std::string error;
    // Not owned: the stream lives in streams_ and stays there after the response is gone.
    Stream* stream = nullptr;
};

// A streamed response body.
struct Host::Stream {
    Host* host = nullptr;
    std::string label;
    std::vector<std::string> pieces;
    // The read position: the index of the current piece and the offset within it.
    size_t piece = 0;
    size_t offset = 0;
    // The piece before which a read fails. It may equal the number of pieces, and the failure then
    // comes after the last byte.
    std::optional<size_t> failAtPiece;
    bool released = false;
    bool freed = false;
};

namespace {

bool KUA_HOST_CALL StreamRead(void* stream, uint8_t* buffer, uint32_t* length, bool* more) {
    // An unknown stream answers false, which a reader takes as a failed read.
    Host::Stream* s = Host::FindStream(stream);
    return s && s->host ? s->host->OnStreamRead(s, buffer, length, more) : false;
}

void KUA_HOST_CALL StreamRelease(void* stream) {
    Host::Stream* s = Host::FindStream(stream);
    if (s && s->host) s->host->OnStreamRelease(s);
}

}  // namespace

std::string ApiVersion::ToString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

const char* ResourceEventTypeName(ResourceEventType type) {
    switch (type) {
        case ResourceEventType::Create:
            return "Create";
        case ResourceEventType::Update:
            return "Update";
        case ResourceEventType::Delete:
            return "Delete";
    }
    return "";
}

// Joins the first segments of the path with underscores, so several resources can share one event.
// "/kua-gameflow/v1/gameflow-metadata/player-status" gives
// "OnJsonApiEvent_kua-gameflow_v1_gameflow-metadata": prefix and three segments, the rest dropped.
// Empty segments from doubled or trailing slashes are skipped.
std::string JsonApiEventName(std::string_view path) {
    std::vector<std::string> parts{"OnJsonApiEvent"};
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    // The counts include the prefix: three path segments for most resources, five for those of
    // kua-platform-config.
    const size_t keep = parts.size() > 1 && parts[1] == "kua-platform-config" ? 6 : 4;
    if (parts.size() > keep) parts.resize(keep);
    std::string name;
    for (size_t i = 0; i < parts.size(); ++i) name += (i ? "_" : "") + parts[i];
    return name;
}

// The type's dots become underscores: "a.b.C" gives "OnLcdsEvent_a_b_C".
std::string LcdsEventName(std::string_view typeName) {
    std::string name = "OnLcdsEvent_" + std::string(typeName);
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// ---------------------------------------------------------------------------------------------------

Host::Host() {
    // Aggregate initialisation, so the order must match that of the function pointers in
    // PluginHostApi. The plugin holds addresses inside this object, and FromApi compares them, so
    // a Host must stay where it was built.
    table_.api = {ApiRequest,  ApiFunction1, ApiSendEvent, ApiSubscribe, ApiUnsubscribe,
                  ApiSchedule, ApiYield,     ApiBeginWait, ApiEndWait,   ApiLog};
    table_.host = this;
    handle_.api = &table_.api;
    handle_.hostContext = nextContext++;
    VirtualClock::Activate();
    // Taken once the virtual clock is active; times in the record count from here, so a new host
    // starts at 0.
    start_ = VirtualClock::NowNanoseconds();
    Hosts().push_back(this);
}

Host::~Host() {
    // Comes first because the plugin's shutdown may call host functions, which find this Host
    // through the registry. Taken out of Hosts() earlier, it would be unknown to its own plugin.
    Unload();
    ReleaseOutstanding(false);
    for (auto& stream : streams_) stream->host = nullptr;
    auto& hosts = Hosts();
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
    VirtualClock::Deactivate();
}

Host::Stream* Host::FindStream(void* stream) {
    for (Host* host : Hosts()) {
        for (const auto& s : host->streams_) {
            // Compares addresses without looking behind the pointer, so a stale or wild one from
            // the plugin is reported and not followed.
            if (s.get() == stream) return s.get();
        }
    }
    std::fprintf(stderr, "kua-host: a stream callback was called with an unknown stream\n");
    if (!Hosts().empty()) Hosts().back()->Fail("a stream callback was called with an unknown stream object");
    return nullptr;
}

Host* Host::FromApi(PluginHostApi* api) {
    for (Host* host : Hosts()) {
        if (&host->table_.api == api) return host;
    }
    std::fprintf(stderr, "kua-host: a host function was called with an unknown table\n");
    if (!Hosts().empty()) Hosts().back()->Fail("a host function was called with an unknown table address");
    return nullptr;
}

// ---- Record

Entry Host::MakeEntry(EntryKind kind) const {
    // Stamps the present time and depth, so the moment of the call matters: made before
    // IntoPlugin, an entry carries the caller's depth, made inside it, the callback's.
    // PlatformQueues and ToldLobby read their meaning from that difference.
    Entry entry;
    entry.kind = kind;
    entry.time = Now();
    entry.depth = depth_;
    return entry;
}

Entry& Host::Add(Entry entry) {
    // The reference handed back holds until the next Add, which may move the whole vector.
    record_.push_back(std::move(entry));
    // Flushed line by line, so the echo is complete up to the last step if the plugin brings the
    // process down.
    if (echo_) *echo_ << record_.back().ToLine() << std::endl;
    return record_.back();
}

// Notes the failure twice: in failures_ for a quick look, and in the record at the place where it
// happened. The run goes on.
void Host::Fail(const std::string& what) {
    failures_.push_back(what);
    Entry entry = MakeEntry(EntryKind::Failure);
    entry.name = what;
    Add(std::move(entry));
}

std::vector<Entry> Host::Entries(EntryKind kind) const {
    std::vector<Entry> out;
    for (const Entry& entry : record_) {
        if (entry.kind == kind) out.push_back(entry);
    }
    return out;
}

std::vector<std::string> Host::LogTexts() const {
    std::vector<std::string> out;
    for (const Entry& entry : record_) {
        if (entry.kind == EntryKind::Log) out.push_back(entry.name);
    }
    return out;
}

std::string Host::RecordText() const {
    std::string out;
    for (const Entry& entry : record_) out += entry.ToLine() + "\n";
    return out;
}

// Reports a wrong context and leaves the consequence to the caller: OnSubscribe then refuses the
// subscription, while requests and unsubscriptions are carried out regardless.
bool Host::CheckContext(uint32_t context, const char* where) {
    if (context == handle_.hostContext) return true;
    Fail(std::string(where) + " with host context " + Hex(context) + ", expected " +
         Hex(handle_.hostContext));
    return false;
}

// The gate through which the plugin's entry points are called. It keeps the depth that entries are
// stamped with, and checks on the way out that the callback left no wait open and, at the
// outermost level, no response unfreed. Calls nest when a callback yields and the host runs
// another one inside it.
void Host::IntoPlugin(const std::function<void()>& body) {
    const size_t openWaits = waits_.size();
    // Reset by the outermost callback alone, so the yields of nested callbacks count towards the
    // one that contains them.
    if (depth_ == 0) callbackYields_ = 0;
    ++depth_;
    body();
    --depth_;
    // Compares with the count on entry because waits of an outer, yielding callback are still open
    // by right. With one open before and two after, the newer is reported and dropped, and the
    // outer one stays.
    if (waits_.size() > openWaits) {
        Fail("the callback returned with the wait " + Quote(waits_.back().label) + " still open");
        waits_.resize(openWaits);
    }
    // Not done at deeper levels: the outer callback may still be using a response that it got
    // before it yielded.
    if (depth_ == 0) ReleaseOutstanding(true);
}

void Host::ReleaseOutstanding(bool report) {
    for (auto& [response, outstanding] : outstanding_) {
        if (report) Fail("the response to " + outstanding->label + " was not freed by the plugin");
        // Marks the stream first, as clear() destroys the note that leads to it; a later read is
        // then told as one after the free.
        if (outstanding->stream) outstanding->stream->freed = true;
    }
    outstanding_.clear();
}

// ---- Loading and callbacks

bool Host::Load(const std::string& path, const std::string& exportName, ApiVersion version) {
    if (loaded_) {
        lastError_ = "a library is loaded already";
        return false;
    }
    std::string error;
    void* library = Library::Open(path, &error);
    if (!library) {
        lastError_ = "cannot load " + path + ": " + error;
        return false;
    }
    void* symbol = Library::Find(library, exportName);
    if (!symbol) {
        lastError_ = path + " has no export " + exportName;
        Library::Close(library);
        return false;
    }
    // Set before the export is called, and closed again here if the load fails: loaded_ stays
    // false in that case, so Unload would return without closing it.
    library_ = library;
    PluginLoadFunction entry;
    static_assert(sizeof entry == sizeof symbol);
    // Copies the bits because C++ does not promise a cast from an object pointer to a function
    // pointer; the assertion makes sure that both have the same size.
    std::memcpy(&entry, &symbol, sizeof entry);
    if (FinishLoad(exportName, version, entry)) return true;
    Library::Close(library_);
    library_ = nullptr;
    return false;
}

bool Host::Load(PluginLoadFunction entry, ApiVersion version) {
    if (loaded_) {
        lastError_ = "a library is loaded already";
        return false;
    }
    if (!entry) {
        lastError_ = "no export to call";
        return false;
    }
    return FinishLoad("(linked export)", version, entry);
}

// Calls the export with the version filled in and keeps what it wrote into info_. The plugin is
// taken as loaded if its callback table and instance are complete; a missing short name or a
// faulty description is noted as a failure but does not stop the load.
bool Host::FinishLoad(const std::string& exportName, ApiVersion version, PluginLoadFunction entry) {
    info_ = PluginHostInfo{};
    info_.apiMajor = version.major;
    info_.apiMinor = version.minor;
    info_.apiPatch = version.patch;
    IntoPlugin([&] { entry(&info_); });

    Entry load = MakeEntry(EntryKind::Load);
    load.name = exportName;
    uint32_t words[7];
    // Seven words are 28 bytes, pointers included, so this compiles only where a pointer takes
    // four bytes. The copy is made after the export returned and shows what the plugin left there.
    static_assert(sizeof words == sizeof info_);
    std::memcpy(words, &info_, sizeof words);
    load.words.assign(words, words + 7);
    // Checked once here, since Init, MemoryStats and Shutdown call through these pointers without
    // looking again.
    const bool gaveCallbacks = info_.callbacks && info_.callbacks->init && info_.callbacks->shutdown &&
                               info_.callbacks->getMemoryStats && info_.instance;
    if (!gaveCallbacks) {
        lastError_ = "the export gave no complete callback table and instance (words 3 and 4)";
        load.answer = "without callbacks";
        Add(std::move(load));
        return false;
    }
    // Reads the endpoints that Call later searches; their handlers point into the library, so
    // Unload drops the description along with it.
    description_ = ReadApiDescription(info_.description);
    load.answer = "name=" + Quote(info_.shortName ? info_.shortName : "") +
                  " endpoints=" + std::to_string(description_.endpoints.size()) +
                  " types=" + std::to_string(description_.types.size()) +
                  " events=" + std::to_string(description_.events.size());
    Add(std::move(load));
    if (!info_.shortName) Fail("no short name in word 5");
    for (const std::string& problem : description_.problems) Fail("API description: " + problem);
    loaded_ = true;
    initialised_ = false;
    shutDown_ = false;
    return true;
}

ApiVersion Host::PluginVersion() const {
    return {info_.apiMajor, info_.apiMinor, info_.apiPatch};
}

std::string Host::ShortName() const {
    return loaded_ && info_.shortName ? info_.shortName : "";
}

// Passes on the plugin's own verdict. A result of false still marks the plugin as initialised, and
// it still has to be shut down, as the instance exists since the load.
bool Host::Init() {
    if (!loaded_ || shutDown_) {
        lastError_ = loaded_ ? "the plugin was shut down" : "no plugin is loaded";
        return false;
    }
    Add(MakeEntry(EntryKind::Init));
    bool result = false;
    // Both arguments outlive the call: the handle is a member of the Host, so the plugin may keep
    // its address until Unload.
    IntoPlugin([&] { result = info_.callbacks->init(info_.instance, &handle_); });
    initialised_ = true;
    Entry done = MakeEntry(EntryKind::InitResult);
    done.result = result;
    Add(std::move(done));
    return result;
}

std::array<uint32_t, kPluginMemoryStatsWords> Host::MemoryStats() {
    std::array<uint32_t, kPluginMemoryStatsWords> words;
    words.fill(kUnwrittenWord);
    if (!loaded_) {
        lastError_ = "no plugin is loaded";
        return words;
    }
    // The callback table lives in the instance, which Shutdown destroyed.
    if (shutDown_) {
        lastError_ = "the plugin was shut down";
        Fail("memory statistics asked after Shutdown");
        return words;
    }
    IntoPlugin([&] { info_.callbacks->getMemoryStats(info_.instance, words.data()); });
    Entry entry = MakeEntry(EntryKind::MemoryStats);
    entry.words.assign(words.begin(), words.end());
    Add(std::move(entry));
    return words;
}

// A second call does nothing, and neither does one without a plugin. The flag is set after the
// callback returned, so host functions called from within shutdown still meet a live plugin.
void Host::Shutdown() {
    if (!loaded_ || shutDown_) return;
    Add(MakeEntry(EntryKind::Shutdown));
    IntoPlugin([&] { info_.callbacks->shutdown(info_.instance); });
    shutDown_ = true;
    // The instance is gone: what it left subscribed would be delivered into a destroyed module.
    for (const Subscription& subscription : subscriptions_) {
        Fail("still subscribed to " + Quote(subscription.name) + " after Shutdown");
    }
    subscriptions_.clear();
}

void Host::Unload() {
    if (!loaded_) return;
    // The instance is the host's until Shutdown, which also destroys it: also a plugin that was never
    // initialised is shut down before its library goes.
    if (!shutDown_) Shutdown();
    // Tasks and subscriptions hold code addresses in the library, so they go before it is closed.
    // Deliveries that the host itself had queued go with them.
    tasks_.clear();
    subscriptions_.clear();
    ReleaseOutstanding(true);
    Add(MakeEntry(EntryKind::Unload));
    if (library_) Library::Close(library_);
    library_ = nullptr;
    loaded_ = false;
    initialised_ = false;
    shutDown_ = false;
    description_ = ApiDescription{};
}

// ---- Virtual time

uint64_t Host::NowNs() const {
    return VirtualClock::NowNanoseconds() - start_;
}

double Host::Now() const {
    return ToSeconds(NowNs());
}

// Moves forward only. If a task was due at 2 s and the clock already stands at 5 s, it stays at 5
// s.
void Host::SetClock(uint64_t hostNs) {
    const uint64_t now = NowNs();
    if (hostNs > now) VirtualClock::AdvanceNanoseconds(hostNs - now);
}

// Fixes the target first, then runs what falls due on the way, each task at its own time. From 0
// with tasks due at 1 and 3, Advance(2) runs the first at 1, ends at 2 and leaves the second
// pending. Tasks scheduled on the way run too if they are due by the target.
void Host::Advance(double seconds) {
    const uint64_t target = NowNs() + ToNanoseconds(seconds);
    RunDueUntil(target, true);
    SetClock(target);
}

// Lets time pass without running anything; what has become due waits for RunDue, Advance, RunNext
// or a yield.
void Host::AdvanceClock(double seconds) {
    SetClock(NowNs() + ToNanoseconds(seconds));
}

size_t Host::RunDue() {
    // The limit is the time at the call and the clock is not moved, so overdue tasks run late, at
    // the present time, as they would after a busy spell.
    return RunDueUntil(NowNs(), false);
}

bool Host::RunNext() {
    if (tasks_.empty()) return false;
    auto it = tasks_.begin();
    // Jumps straight to the earliest task. The key is the due time and then a running number, so
    // tasks due together run in the order they were queued.
    SetClock(it->first.first);
    // Taken out of the map before it runs: the task may schedule others, run tasks by yielding, or
    // unload the plugin and clear the map, after which the iterator would point nowhere.
    Task task = std::move(it->second);
    tasks_.erase(it);
    RunTask(std::move(task));
    return true;
}

size_t Host::RunDueUntil(uint64_t limitNs, bool moveClock) {
    size_t ran = 0;
    while (!tasks_.empty()) {
        auto it = tasks_.begin();
        if (it->first.first > limitNs) break;
        // Guards against a task that schedules itself again with no delay: its new due time is
        // within the limit each time, so the loop would not end by itself.
        if (ran == kMaxTaskRuns) {
            Fail("more than " + std::to_string(kMaxTaskRuns) +
                 " tasks fell due at once: a task keeps rescheduling itself");
            break;
        }
        if (moveClock) SetClock(it->first.first);
        Task task = std::move(it->second);
        tasks_.erase(it);
        RunTask(std::move(task));
        ++ran;
    }
    return ran;
}

// Hands out the scripted actions and leaves none behind. Those tied to a task are stored under an
// absolute run number and leave as a distance: with 7 tasks run, one set for run 10 is taken as 3,
// and restored after 20 runs it waits for run 23.
Host::Injections Host::TakeInjections() {
    Injections taken;
    taken.nextYields = std::move(nextYields_);
    nextYields_.clear();
    for (auto& [run, action] : beforeTasks_)
        taken.beforeTasks.emplace_back(run - taskRuns_, std::move(action));
    beforeTasks_.clear();
    return taken;
}

void Host::RestoreInjections(Injections injections) {
    // Appended, so actions queued in the meantime come first.
    for (Action& action : injections.nextYields) nextYields_.push_back(std::move(action));
    for (auto& [count, action] : injections.beforeTasks) BeforeTask(count, std::move(action));
}

void Host::BeforeTask(uint64_t count, Action action) {
    // Counts from the next task, which is 1; a 0 is treated as 1, because a run number already
    // passed would not come up again.
    beforeTasks_.emplace_back(taskRuns_ + std::max<uint64_t>(count, 1), std::move(action));
}

void Host::RunTask(Task task) {
    // The host's own tasks, such as forwarded events, are no callbacks of the plugin: they are
    // neither counted nor noted as a task, and they do not use up a BeforeTask.
    if (task.hostAction) {
        task.hostAction(*this);
        return;
    }
    // Fixed before the actions run, since an action may run tasks itself and raise the counter
    // further.
    const uint64_t run = ++taskRuns_;
    const bool loaded = loaded_;
    // Goes by index because an action may add to the list or take from it while the loop runs.
    // Each match is moved out and erased before it is called, so it runs once, and i then stands
    // at the one that followed.
    for (size_t i = 0; i < beforeTasks_.size();) {
        if (beforeTasks_[i].first != run) {
            ++i;
            continue;
        }
        Action action = std::move(beforeTasks_[i].second);
        beforeTasks_.erase(beforeTasks_.begin() + static_cast<std::ptrdiff_t>(i));
        action(*this);
    }
    if (loaded && !loaded_) return;  // the library went with what ran before the task
    Entry entry = MakeEntry(EntryKind::Task);
    entry.name = task.label;
    entry.task = task.number;
    entry.due = ToSeconds(task.due);
    Add(std::move(entry));
    IntoPlugin([&] { task.callback(task.userData); });
}

// Leaves out the host's own queued deliveries, so a caller sees what the plugin has scheduled,
// earliest first.
std::vector<PendingTask> Host::Pending() const {
    std::vector<PendingTask> out;
    for (const auto& [key, task] : tasks_) {
        if (!task.hostAction) out.push_back({task.number, task.label, ToSeconds(task.due)});
    }
    return out;
}

// ---- Events

bool Host::Subscribed(std::string_view name) const {
    return std::any_of(subscriptions_.begin(), subscriptions_.end(),
                       [&](const Subscription& s) { return s.name == name; });
}

void Host::Deliver(const std::string& name, const Value& payload) {
    // A copy, as the callbacks may subscribe or unsubscribe and so move the list under the loop.
    // Who subscribes during the delivery does not get this event.
    std::vector<Subscription> targets;
    for (const Subscription& s : subscriptions_) {
        if (s.name == name) targets.push_back(s);
    }
    if (targets.empty()) {
        Entry entry = MakeEntry(EntryKind::Deliver);
        entry.name = name;
        entry.payload = payload;
        // An event nobody subscribed is still noted, with a count of 0; ToldLobby relies on this
        // to tell what reached the plugin.
        entry.count = 0;
        Add(std::move(entry));
        return;
    }
    for (const Subscription& target : targets) {
        // An earlier subscriber's callback may have unsubscribed this one.
        const bool live =
            std::any_of(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
                return s.name == target.name && s.hostContext == target.hostContext &&
                       s.callback == target.callback && s.userData == target.userData;
            });
        if (live) DeliverTo(target, name, payload);
    }
}

void Host::DeliverTo(const Subscription& subscription, const std::string& name, const Value& payload) {
    Entry entry = MakeEntry(EntryKind::Deliver);
    entry.name = name;
    entry.payload = payload;
    entry.flag = subscription.flag;
    entry.count = 1;
    Add(std::move(entry));
    // Owns the event's data and name and ends with this method, after the callback has returned;
    // the plugin must copy what it wants to keep.
    MarshalledValue data(payload);
    PluginHostEvent event{};
    event.name = data.Keep(name);
    event.data = data.Root();
    event.flag = subscription.flag;
    event.userData = subscription.userData;
    IntoPlugin([&] { subscription.callback(&event); });
}

void Host::DeliverResource(const std::string& uri, ResourceEventType type, const Value& data) {
    DeliverResourceTo(JsonApiEventName(uri), uri, type, data);
}

// Takes the event's name apart from the uri, so a resource can also be delivered under a name that
// its path would not give.
void Host::DeliverResourceTo(const std::string& name, const std::string& uri, ResourceEventType type,
                             const Value& data) {
    Deliver(name, Value::Structure({{"uri", Value::String(uri)},
                                    {"eventType", Value::String(ResourceEventTypeName(type))},
                                    {"data", data}}));
}

void Host::DeliverLcds(const std::string& typeName, const Value& body, const std::string& clientId,
                       const std::string& subtopic) {
    Deliver(LcdsEventName(typeName), Value::Structure({{"clientId", Value::String(clientId)},
                                                       {"subtopic", Value::String(subtopic)},
                                                       {"typeName", Value::String(typeName)},
                                                       {"body", body}}));
}

void Host::DeliverServiceProxy(ServiceProxyEvent which, const Value& fields) {
    const char* name = which == ServiceProxyEvent::Uuid     ? "OnServiceProxyUuidEvent"
                       : which == ServiceProxyEvent::Method ? "OnServiceProxyMethodEvent"
                                                            : "OnServiceProxyAsyncEvent";
    std::vector<Member> members;
    for (const char* key : {"uuid", "serviceName", "methodName", "payload", "status", "error"}) {
        const Value& given = fields[key];
        // The event carries texts only: a status of 200 is sent as "200", a structure as its JSON,
        // and a field that is null as the empty text. Thus all six members are present whatever
        // the caller gave.
        const std::string text = given.IsString() ? given.Text() : given.IsNull() ? "" : given.ToJson();
        members.emplace_back(key, Value::String(text));
    }
    Deliver(name, Value::Structure(std::move(members)));
}

// ---- Endpoints

EndpointResponse Host::Call(std::string method, std::string url, std::vector<Parameter> parameters) {
    EndpointRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.parameters = std::move(parameters);
    return Call(request);
}

EndpointResponse Host::Call(const EndpointRequest& request) {
    // The description is asked only while the plugin lives. Without a match the record gets a
    // CallResult that has no Call before it, and its answer gives the reason.
    const ApiEndpoint* endpoint =
        loaded_ && !shutDown_ ? description_.Find(request.method, request.url) : nullptr;
    if (endpoint) return Call(*endpoint, request);
    Entry result = MakeEntry(EntryKind::CallResult);
    result.method = request.method;
    result.methodCode = MethodCode(request.method);
    result.name = request.url;
    result.answer = !loaded_ ? "no plugin is loaded" : shutDown_ ? "the plugin was shut down" : "no endpoint";
    Add(std::move(result));
    return EndpointResponse{};
}

// Lays the request out in the plugin's own record types, calls the handler, and copies the whole
// answer, streams included, into an EndpointResponse before the plugin frees its memory.
EndpointResponse Host::Call(const ApiEndpoint& endpoint, const EndpointRequest& request) {
    Entry call = MakeEntry(EntryKind::Call);
    call.method = request.method;
    call.methodCode = MethodCode(request.method);
    call.name = request.url;
    call.parameters = request.parameters;
    call.headers = request.headers;
    call.contentType = request.contentType;
    call.body = request.body;
    Add(call);

    EndpointResponse out;
    if (!loaded_ || shutDown_ || !endpoint.handler) {
        Entry result = MakeEntry(EntryKind::CallResult);
        result.method = call.method;
        result.methodCode = call.methodCode;
        result.name = call.name;
        result.answer = !endpoint.handler ? "the endpoint has no handler" : "no live plugin";
        Add(std::move(result));
        return out;
    }

    // texts and values own what the request points to and must live until the handler has
    // returned. The arrays get their full size at once, and each value sits in its own allocation,
    // so none of the addresses handed out moves while the rest is built.
    MarshalledValue texts{Value()};
    std::vector<std::unique_ptr<MarshalledValue>> values;
    std::vector<PluginHostParameter> parameters(request.parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = request.parameters[i];
        parameters[i].name = p.name ? texts.Keep(*p.name) : nullptr;
        values.push_back(std::make_unique<MarshalledValue>(p.value));
        parameters[i].value = values.back()->Root();
    }
    std::vector<PluginHostHeader> headers(request.headers.size());
    for (size_t i = 0; i < headers.size(); ++i) {
        headers[i].name = texts.Keep(request.headers[i].first);
        headers[i].value = texts.Keep(request.headers[i].second);
    }
    PluginHostRequest hostRequest{};
    hostRequest.method = call.methodCode;
    hostRequest.url = texts.Keep(request.url);
    hostRequest.parameters = parameters.empty() ? nullptr : parameters.data();
    hostRequest.parameterCount = static_cast<uint32_t>(parameters.size());
    hostRequest.dispatchRecord = endpoint.dispatchRecord;
    hostRequest.headers = headers.empty() ? nullptr : headers.data();
    hostRequest.headerCount = static_cast<uint32_t>(headers.size());
    hostRequest.contentType = request.contentType ? texts.Keep(*request.contentType) : nullptr;
    if (request.body) {
        const char* body = texts.Keep(*request.body);  // NUL-terminated, as text readers expect
        hostRequest.body = reinterpret_cast<const uint8_t*>(body);
        // The length leaves out the closing NUL.
        hostRequest.bodyLength = static_cast<uint32_t>(request.body->size());
    }
    // A caller can set a context of its own, to see how the plugin deals with a foreign one.
    hostRequest.hostContext = request.hostContext.value_or(handle_.hostContext);
    hostRequest.methodName = call.methodCode == 8 ? texts.Keep(request.method) : nullptr;

    auto response = std::make_unique<PluginHostResponse>();
    // Fields that the handler leaves alone then read as null or zero, and the checks below depend
    // on that.
    std::memset(response.get(), 0, sizeof *response);
    out.called = true;
    // Reading the stream and freeing the response run plugin code as well, so they belong inside
    // IntoPlugin: what they call is noted at the right depth, and the check for unfreed responses
    // waits until they are through.
    IntoPlugin([&] {
        endpoint.handler(response.get(), &hostRequest);
        // A copy of the record, since free may clear the original. The texts and values behind its
        // pointers are still the plugin's and are copied before free is called.
        const PluginHostResponse r = *response;
        out.status = r.status;
        out.contentKind = r.contentKind;
        out.contentFlag = r.contentFlag;
        if (r.result.error) out.error = r.result.error;
        if (r.statusText) out.statusText = r.statusText;
        if (r.headerCount != 0) {
            if (!r.headerPairs || r.headerCount > kMaxRecordCount) {
                Fail("endpoint response announces " + std::to_string(r.headerCount) +
                     " headers without a readable array");
            } else {
                for (uint32_t i = 0; i < r.headerCount; ++i) {
                    const PluginHostHeader h = r.headerPairs[i];
                    if (!h.name || !h.value)
                        Fail("endpoint response header " + std::to_string(i) + " has a null text");
                    // A header with a null text is kept with that half empty, so the list matches
                    // the count the plugin announced.
                    out.headers.emplace_back(h.name ? h.name : "", h.value ? h.value : "");
                }
            }
        }
        std::string problem;
        out.body = Value::FromHost(r.result.value, &problem);
        if (!problem.empty()) Fail("endpoint response body of " + request.url + ": " + problem);
        if (r.readStream) {
            out.streamed = true;
            out.streamSize = r.streamSize;
            uint8_t buffer[kStreamBuffer];
            for (;;) {
                // Goes in as the buffer's size and comes back as the bytes written, so it is set
                // anew for each read.
                uint32_t length = kStreamBuffer;
                bool more = false;
                // A failed read ends the loop but keeps what came before it, and the stream is
                // released all the same.
                if (!r.readStream(r.stream, buffer, &length, &more)) {
                    out.streamFailed = true;
                    break;
                }
                if (length > kStreamBuffer) {
                    Fail("endpoint stream read claims " + std::to_string(length) +
                         " bytes of a 4096-byte buffer");
                    // Limits the claim to the buffer, so the append below does not read beyond it.
                    length = kStreamBuffer;
                }
                out.streamBody.append(reinterpret_cast<const char*>(buffer), length);
                if (!more) break;
                if (out.streamBody.size() > kMaxStreamBytes) {
                    Fail("endpoint stream of " + request.url + " does not end");
                    break;
                }
            }
            // Released before the response is freed, as the stream belongs to the response.
            if (r.releaseStream) {
                r.releaseStream(r.stream);
            } else {
                Fail("endpoint response of " + request.url + " streams without a releaseStream");
            }
        }
        if (r.free) {
            r.free(response.get());
        } else {
            Fail("endpoint response of " + request.url + " carries no free function");
        }
    });

    Entry result = MakeEntry(EntryKind::CallResult);
    result.method = call.method;
    result.methodCode = call.methodCode;
    result.name = call.name;
    result.status = out.status;
    result.error = out.error;
    result.payload = out.body;
    result.headers = out.headers;
    result.streamBody = out.streamBody;
    // Two fields serve another purpose for a CallResult: count holds the content kind, and result
    // tells whether the body was streamed.
    result.count = out.contentKind;
    result.result = out.streamed;
    Add(std::move(result));
    return out;
}

// ---- Host functions

uint32_t Host::OnRequest(PluginHostResponse* response, const PluginHostRequest* request) {
    // Answers a request of the plugin at once. It copies the request into the entry, picks an
    // answer from the scripted ones, fills the plugin's response and adds the entry. What was
    // wrong with the request is collected on the way and told after the entry, so the record shows
    // the request before its failures.
    Entry entry = MakeEntry(EntryKind::Request);
    if (!response || !request) {
        Add(std::move(entry));
        Fail("request with a null response or request record");
        return 0;
    }
    const PluginHostRequest r = *request;
    entry.methodCode = r.method;
    entry.method = MethodOf(r.method, r.methodName);
    entry.name = r.url ? r.url : "";
    std::vector<std::string> problems;
    if (!r.url) problems.push_back("request without a url");
    if (r.parameterCount != 0) {
        if (!r.parameters || r.parameterCount > kMaxRecordCount) {
            problems.push_back(std::to_string(r.parameterCount) + " parameters without a readable array");
        } else {
            for (uint32_t i = 0; i < r.parameterCount; ++i) {
                Parameter p;
                if (r.parameters[i].name) p.name = r.parameters[i].name;
                std::string problem;
                p.value = Value::FromHost(r.parameters[i].value, &problem);
                if (!problem.empty()) problems.push_back("parameter " + std::to_string(i) + ": " + problem);
                entry.parameters.push_back(std::move(p));
            }
        }
    }
    if (r.headerCount != 0) {
        if (!r.headers || r.headerCount > kMaxRecordCount) {
            problems.push_back(std::to_string(r.headerCount) + " headers without a readable array");
        } else {
            for (uint32_t i = 0; i < r.headerCount; ++i) {
                entry.headers.emplace_back(r.headers[i].name ? r.headers[i].name : "",
                                           r.headers[i].value ? r.headers[i].value : "");
            }
        }
    }
    if (r.contentType) entry.contentType = r.contentType;
    // A body above 64 MiB is left out of the entry, since such a length more likely comes from an
    // unset field.
    if (r.body && r.bodyLength <= kMaxBodyBytes)
        entry.body = std::string(reinterpret_cast<const char*>(r.body), r.bodyLength);

    // Choose the answer.
    Answer answer;
    const std::string label = entry.method + " " + entry.name;
    // A route for the exact method and URL goes first, even for the invoke URL; then the invoke
    // table is asked by service and method, the first two parameters. What neither knows is
    // answered with a 404 that names it.
    if (Route* route = routes_.Find(entry.method, entry.name)) {
        answer = route->Next(entry);
        entry.answer = "route";
    } else if (entry.method == "POST" && entry.name == InvokeTable::kUrl) {
        auto text = [&](size_t i) {
            return i < entry.parameters.size() && entry.parameters[i].value.IsString()
                       ? entry.parameters[i].value.Text()
                       : std::string();
        };
        if (Route* responder = invokes_.Find(text(0), text(1))) {
            answer = responder->Next(entry);
            entry.answer = "invoke";
        } else {
            answer = Answer::WithError(404, "no invoke responder for " + text(0) + "." + text(1));
            entry.answer = "no invoke responder";
        }
    } else {
        answer = Answer::WithError(404, "no route for " + label);
        entry.answer = "no route";
    }

    if (streamAnswers_ && answer.kind == Answer::Kind::Body) {
        const std::string json = answer.body.ToJson();
        // Cuts the JSON in two so that the plugin has to put pieces together: 7 bytes are sent as
        // 3 and 4.
        const size_t half = json.size() / 2;
        Answer streamed = Answer::WithStream({json.substr(0, half), json.substr(half)});
        // Carried over by hand, since the new answer is built from the pieces alone.
        streamed.status = answer.status;
        entry.payload = answer.body;  // the record shows what was sent, as for an answer in one piece
        answer = std::move(streamed);
    }

    // Fill the response; everything in it is the host's until the plugin calls its free function.
    if (auto old = outstanding_.find(response); old != outstanding_.end()) {
        problems.push_back("its response record still holds the unfreed response to " + old->second->label);
        if (old->second->stream) old->second->stream->freed = true;
        outstanding_.erase(old);
    }
    auto outstanding = std::make_unique<Outstanding>();
    outstanding->label = label;
    // Whatever is not set below stays null, which lets the plugin tell an answer with an error
    // from one with a body or a stream.
    std::memset(response, 0, sizeof *response);
    response->status = answer.status;
    response->statusText = kEmptyText;
    entry.status = answer.status;
    switch (answer.kind) {
        case Answer::Kind::Body:
            outstanding->body = std::make_unique<MarshalledValue>(answer.body);
            response->result.value = outstanding->body->Root();
            entry.payload = answer.body;
            break;
        case Answer::Kind::Error:
            outstanding->error = answer.error;
            // Points into the string held by the Outstanding object. That object lies on the heap
            // and only its owner is moved into the map, so the address stays good until the
            // response is freed.
            response->result.error = outstanding->error.c_str();
            response->result.ownsError = 1;
            entry.error = answer.error;
            break;
        case Answer::Kind::Stream: {
            auto stream = std::make_unique<Stream>();
            stream->host = this;
            stream->label = label;
            stream->pieces = answer.pieces;
            stream->failAtPiece = answer.failAtPiece;
            uint64_t total = 0;
            for (const std::string& piece : answer.pieces) {
                total += piece.size();
                entry.streamBody += piece;
            }
            response->readStream = StreamRead;
            response->releaseStream = StreamRelease;
            // The true sum of the pieces, unless the script announces another size to see how the
            // plugin takes it.
            response->streamSize = answer.streamSize.value_or(total);
            // Taken before the move below; the object itself stays where it is when its owner
            // changes.
            response->stream = stream.get();
            outstanding->stream = stream.get();
            entry.result = true;
            entry.count = answer.pieces.size();
            streams_.push_back(std::move(stream));
            break;
        }
    }
    response->free = ResponseFree;
    outstanding_[response] = std::move(outstanding);
    const uint32_t context = r.hostContext;
    Add(std::move(entry));
    CheckContext(context, ("request " + label).c_str());
    for (const std::string& problem : problems) Fail("request " + label + ": " + problem);
    return 0;
}

// Answers false if the response is not one of this host's, so that ResponseFree can ask the next.
// Otherwise it destroys the body or error text and clears the record, so the plugin finds null
// there and not a pointer to freed memory.
bool Host::OnResponseFree(PluginHostResponse* response) {
    auto it = outstanding_.find(response);
    if (it == outstanding_.end()) return false;
    Entry entry = MakeEntry(EntryKind::ResponseFree);
    entry.name = it->second->label;
    Add(std::move(entry));
    if (it->second->stream) it->second->stream->freed = true;
    outstanding_.erase(it);
    std::memset(response, 0, sizeof *response);
    return true;
}

bool Host::OnStreamRead(Stream* stream, uint8_t* buffer, uint32_t* length, bool* more) {
    Entry entry = MakeEntry(EntryKind::StreamRead);
    if (stream->freed || stream->released) {
        entry.error = "late";
        Add(std::move(entry));
        Fail("the stream of " + stream->label + " was read after it was " +
             (stream->released ? "released" : "freed"));
        return false;
    }
    if (!buffer || !length || !more) {
        entry.error = "bad arguments";
        Add(std::move(entry));
        Fail("the stream of " + stream->label + " was read with a null buffer, length or more pointer");
        return false;
    }
    // Fails as soon as the position reaches the scripted piece: 0 fails the first read, 1 lets the
    // first piece through.
    if (stream->failAtPiece && stream->piece == *stream->failAtPiece) {
        entry.error = "read failure";
        Add(std::move(entry));
        *length = 0;
        return false;
    }
    // Read before it is overwritten, as the same variable brings the buffer's size and takes back
    // the number of bytes.
    const uint32_t capacity = *length;
    uint32_t given = 0;
    if (stream->piece < stream->pieces.size()) {
        const std::string& piece = stream->pieces[stream->piece];
        // One read stays within one piece, so the caller sees the scripted cuts: "abc" and "de"
        // come as 3 bytes with more to follow, then 2 bytes and the end. A piece larger than the
        // buffer takes several reads.
        given = static_cast<uint32_t>(std::min<size_t>(capacity, piece.size() - stream->offset));
        std::memcpy(buffer, piece.data() + stream->offset, given);
        stream->offset += given;
        if (stream->offset == piece.size()) {
            ++stream->piece;
            stream->offset = 0;
        }
    }
    // A read failure scripted after the last piece still needs one more read to show.
    const size_t end = std::max(stream->pieces.size(), stream->failAtPiece ? *stream->failAtPiece + 1 : 0);
    *length = given;
    *more = stream->piece < end;
    entry.count = given;
    entry.result = *more;
    Add(std::move(entry));
    return true;
}

// Marks the stream but does not destroy it; a second release or a late read can then still be
// recognised.
void Host::OnStreamRelease(Stream* stream) {
    Add(MakeEntry(EntryKind::StreamRelease));
    if (stream->released) Fail("the stream of " + stream->label + " was released twice");
    stream->released = true;
}

uint32_t Host::OnFunction1(uint32_t first, uint32_t second) {
    Entry entry = MakeEntry(EntryKind::Function1);
    entry.words = {first, second};
    Add(std::move(entry));
    Fail("host function 1 was called (" + std::to_string(first) + ", " + std::to_string(second) +
         "); the library never calls it");
    return 0;
}

uint32_t Host::OnSendEvent(const PluginHostEvent* event) {
    Entry entry = MakeEntry(EntryKind::SendEvent);
    if (!event) {
        Add(std::move(entry));
        Fail("send-event with a null event record");
        return 0;
    }
    // Copied, as the record and its data belong to the plugin and may be gone once this call
    // returns.
    const PluginHostEvent e = *event;
    entry.name = e.name ? e.name : "";
    entry.flag = e.flag;
    std::string problem;
    entry.payload = Value::FromHost(e.data, &problem);
    const std::string name = entry.name;
    const Value payload = entry.payload;
    Add(std::move(entry));
    if (!e.name) Fail("send-event without a name");
    if (!problem.empty()) Fail("send-event " + Quote(name) + ": " + problem);
    if (forwardSentEvents_ && e.name && Subscribed(name)) {
        // Delivery is queued for the present time and not made here, so the plugin is not called
        // back in the middle of its own send. It comes with the next run of due tasks, behind
        // those already due; Deliver then looks up the subscribers afresh.
        Task task;
        task.label = "deliver " + name;
        task.due = NowNs();
        task.hostAction = [name, payload](Host& host) { host.Deliver(name, payload); };
        tasks_.emplace(std::make_pair(task.due, sequence_++), std::move(task));
    }
    return 0;
}

uint32_t Host::OnSubscribe(const char* name, uint32_t context, PluginHostEventCallback callback,
                           void* userData, uint32_t flag) {
    Entry entry = MakeEntry(EntryKind::Subscribe);
    entry.name = name ? name : "";
    entry.flag = flag;
    Add(entry);
    const bool contextOk = CheckContext(context, ("subscribe " + Quote(entry.name)).c_str());
    if (!name) Fail("subscribe without an event name");
    if (!callback) Fail("subscribe " + Quote(entry.name) + " without a callback");
    // The three faults are reported on their own above, so one bad call shows them together; a
    // single one is enough to refuse it.
    if (!name || !callback || !contextOk) return 0;
    for (Subscription& s : subscriptions_) {
        if (s.name == entry.name && s.hostContext == context && s.callback == callback &&
            s.userData == userData) {
            s.flag = flag;  // the same subscriber again: still one delivery per event
            return 0;
        }
    }
    subscriptions_.push_back({entry.name, context, callback, userData, flag});
    return 0;
}

uint32_t Host::OnUnsubscribe(const char* name, uint32_t context) {
    Entry entry = MakeEntry(EntryKind::Unsubscribe);
    entry.name = name ? name : "";
    Add(entry);
    CheckContext(context, ("unsubscribe " + Quote(entry.name)).c_str());
    if (!name) {
        Fail("unsubscribe without an event name");
        return 0;
    }
    subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                        [&](const Subscription& s) {
                                            // The call names no callback, so all subscriptions to
                                            // this event under the context go at once; a name that
                                            // was not subscribed changes nothing.
                                            return s.name == entry.name && s.hostContext == context;
                                        }),
                         subscriptions_.end());
    return 0;
}

uint32_t Host::OnSchedule(const char* label, PluginHostTaskCallback callback, void* userData, double delay,
                          uint32_t flag) {
    Entry entry = MakeEntry(EntryKind::Schedule);
    entry.name = label ? label : "";
    entry.delay = delay;
    entry.flag = flag;
    Task task;
    // Identifies the task in the Schedule entry, in Pending and in the Task entry when it runs,
    // which tells apart tasks with the same label.
    task.number = nextTask_++;
    task.label = entry.name;
    task.due = NowNs() + ToNanoseconds(delay);
    task.callback = callback;
    task.userData = userData;
    entry.task = task.number;
    entry.due = ToSeconds(task.due);
    Add(entry);
    if (!label) Fail("schedule without a label");
    // Negative, NaN and infinite delays are reported, yet the task is queued: by ToNanoseconds the
    // first two are due now, the last in the far future.
    if (!(delay >= 0) || std::isinf(delay))
        Fail("schedule " + Quote(entry.name) + " with the delay " + FormatSeconds(delay));
    if (!callback) {
        Fail("schedule " + Quote(entry.name) + " without a callback");
        return 0;
    }
    // Queued only: a task never runs inside the schedule call.
    tasks_.emplace(std::make_pair(task.due, sequence_++), std::move(task));
    return 0;
}

uint32_t Host::OnYieldCall() {
    Add(MakeEntry(EntryKind::Yield));
    // At the limit the yield returns without running anything, and the callback that waits simply
    // goes on.
    if (yieldDepth_ >= kMaxYieldDepth) {
        Fail("yields nested deeper than " + std::to_string(kMaxYieldDepth) + " levels");
        return 0;
    }
    // Counts for the innermost open wait: 100000 yields pass, and the next one stops the process.
    if (!waits_.empty() && ++waits_.back().yields > kMaxYieldsInOneWait) {
        Fail("the wait " + Quote(waits_.back().label) + " yielded " + std::to_string(kMaxYieldsInOneWait) +
             " times without ending");
        // The record may be lost with the process, so the reason also goes to standard error,
        // flushed before the abort. CrashViolation looks for lines that begin with this prefix.
        std::fprintf(stderr, "kua-host: %s; stopping\n", failures_.back().c_str());
        std::fflush(stderr);
        std::abort();
    }
    if (++callbackYields_ > kMaxYieldsInOneCallback) {
        Fail("one callback of the host yielded " + std::to_string(kMaxYieldsInOneCallback) +
             " times without returning");
        std::fprintf(stderr, "kua-host: %s; stopping\n", failures_.back().c_str());
        std::fflush(stderr);
        std::abort();
    }
    ++yieldDepth_;
    // One yield does one thing: the next scripted action if there is one, else the standing hook,
    // else the tasks already due. The last does not move the clock, so a wait for a later task
    // needs a hook or an action that does.
    if (!nextYields_.empty()) {
        // Removed before it runs: the action may lead to another yield, and that one must find the
        // next action in the list, not this one again.
        Action action = std::move(nextYields_.front());
        nextYields_.erase(nextYields_.begin());
        action(*this);
    } else if (onYield_) {
        onYield_(*this);
    } else {
        RunDue();
    }
    --yieldDepth_;
    return 0;
}

uint32_t Host::OnBeginWaitCall(const char* label, uint32_t flag) {
    Entry entry = MakeEntry(EntryKind::BeginWait);
    entry.name = label ? label : "";
    entry.flag = flag;
    Add(entry);
    if (!label) Fail("begin-wait without a label");
    // Opened before the hook is called, so a yield that the hook brings about is already counted
    // for this wait.
    waits_.push_back({entry.name, 0});
    if (onBeginWait_) onBeginWait_(*this, entry.name);
    return 0;
}

uint32_t Host::OnEndWaitCall() {
    Add(MakeEntry(EntryKind::EndWait));
    if (waits_.empty()) {
        Fail("end-wait without an open wait");
    } else {
        waits_.pop_back();
    }
    // Called after the wait is closed, and also when there was none to close.
    if (onEndWait_) onEndWait_(*this);
    return 0;
}

uint32_t Host::OnLog(int32_t level, const char* text) {
    Entry entry = MakeEntry(EntryKind::Log);
    entry.level = level;
    entry.name = text ? text : "";
    Add(std::move(entry));
    if (!text) Fail("log without a text");
    return 0;
}

}  // namespace KuaHost
