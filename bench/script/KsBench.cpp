// Script engine benchmarks: runs a script file through an engine set up as the script window
// sets it up (built-ins, MaxBlockDepth 1000) and prints the best run time in seconds.
// Scripts check their own result with Check(condition); a failed check or a script error
// makes the run fail. Further arguments: "tokens" reads every statement and expression from its
// tokens (no compiled form, for comparing the two); "rss" also reports (on stderr) the resident set
// size before the first run, after the first run and after the last one, and the heap bytes in
// use after the first and the last, to show that repeated runs in one engine leave no growth
// behind (the resident set also keeps what the allocator holds on to after a large free).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "KsScriptFile.h"
#include "script/engine/KsEngine.h"
#include "script/lib/KsBuiltins.h"

namespace {

bool g_checkFailed = false;

uint16_t check(TKsEngine*, void*, TProcedure*, TKsVariant*, TKsVarList* args)
{
    if (!GetBoolean(args->Get(0)))
        g_checkFailed = true;
    return 0;
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// The heap bytes in use, as the allocator counts them (-1 where it cannot tell): unlike the
// resident set this does not keep what the allocator holds on to after a free.
long heapInUseKiB()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
#else
    return -1;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: ks_bench SCRIPT.ksc [REPEATS]\n";
        return 2;
    }
    const std::optional<std::string> file = ksfile::readScriptFile(argv[1]);
    if (!file)
        return 2;
    const std::string& text = *file;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bool rss = false, walker = false;
    for (int i = 3; i < argc; ++i) {
        rss = rss || std::strcmp(argv[i], "rss") == 0;
        walker = walker || std::strcmp(argv[i], "tokens") == 0;
    }
    const long rssStart = residentKiB();
    long rssFirst = 0, heapFirst = 0;

    TKsEngine engine;
    engine.MaxBlockDepth = 1000;
    engine.CompileEnabled = !walker;
    engine.OnUses = [](void*, TKsEngine* e, const std::string& unit) -> uint16_t {
        if (unit == "SYSTEM") {
            RegisterBuiltins(*e);
            e->RegisterErrorRoutines();
            e->RegisterRoutine(&check, "procedure Check(ok: boolean)");
        }
        return 0;
    };
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
        if (!engine.LoadText(text)) {
            std::cerr << "load error " << engine.ErrorCode() << " at " << engine.ErrorPos() << "\n";
            return 1;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = engine.RunScript();
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok || g_checkFailed) {
            std::cerr << "run error " << engine.ErrorCode() << " at " << engine.ErrorPos() << " "
                      << TKsEngine::ErrorText(engine.ErrorCode(), engine.ErrorParam())
                      << (g_checkFailed ? " (check failed)" : "") << "\n";
            return 1;
        }
        engine.Cleanup();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        if (r == 0) {
            rssFirst = residentKiB();
            heapFirst = heapInUseKiB();
        }
    }
    if (rss)
        std::cerr << "rss KiB: start " << rssStart << ", after run 1 " << rssFirst << ", after run " << repeats
                  << " " << residentKiB() << "; heap in use KiB: after run 1 " << heapFirst << ", after run "
                  << repeats << " " << heapInUseKiB() << "\n";
    std::cout << best << "\n";
    return 0;
}
