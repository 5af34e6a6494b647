// The explorer: seeded sequences of overlapping events run against the tool
// and the stand-in (tests/e2e/explorer.h), every invariant checked after
// every step. A failing sequence is run again; one that fails again is
// shrunk to a fixpoint (runs of steps and single steps dropped, arguments
// made simpler, while the same invariant still fails) and printed as a row
// of the scenario table of e2e_test.cpp, with the journal lines that show
// it. One that does not is run again up to --reruns times (20 for fresh
// seeds, 1 for fixed ones): repeated, it is a fault; never, it is flaky,
// every journal named. Ends non-zero when it found a fault or a flaky
// sequence.
//   explore.exe --seed S [--seed S...]     those seeds
//   explore.exe --from S --minutes M       fresh seeds S, S+1, ... for M minutes
//   explore.exe --steps "kind arg; ..."    one sequence as written
//   explore.exe --kinds S,S,...            those seeds' steps; fails when they leave a kind out (nothing run)
//   explore.exe --language N               the step language's round trip over seeds 0..N-1, and the shrinker
//   --verbose                              each step as it runs
//   --reruns R                             runs of a failure that did not repeat at once
//   --once                                 each sequence run once to its end whatever fails, every
//                                          invariant's first failure said with when it was found;
//                                          none run again or shrunk (to measure how soon a fault is found)
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver.h"
#include "explorer.h"

namespace {

struct Figures {
    size_t sequences = 0, steps = 0, checks = 0, faults = 0, flaky = 0;
    ULONGLONG start = GetTickCount64();
    double Seconds() const { return (GetTickCount64() - start) / 1000.0; }
};

std::string Narrow(const wchar_t* text) { return e2e::Utf8(text); }

void PrintLines(const char* prefix, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::printf("%s%s\n", prefix, line.c_str());
}

void PrintFailure(const explore::Failure& f, const explore::Outcome& o, double seconds) {
    std::printf("  %s after step %zu: %s (%.0f s into the run)\n", f.invariant.c_str(), f.step, f.message.c_str(),
                seconds);
    std::printf("  journal %s\n", e2e::Utf8(o.journal).c_str());
    PrintLines("    | ", f.lines);
}

bool SameFault(const explore::Outcome& o, const std::string& invariant) {
    return o.failure && o.failure->invariant == invariant;
}

explore::Outcome Counted(const explore::Steps& steps, Figures& figures, bool verbose = false) {
    explore::Outcome o = explore::Run(steps, verbose);
    figures.steps += o.stepsRun;
    figures.checks += o.checks;
    return o;
}

struct Options {
    bool verbose = false;
    bool once = false;   // a failure neither run again nor shrunk
    int reruns = 1;      // runs of a failure that did not repeat at once
};

// One sequence: run, and for a failure run again (up to `reruns` times
// until it repeats), then shrink.
void Explore(const std::string& name, const explore::Steps& steps, const Options& options, Figures& figures) {
    const int reruns = options.reruns;
    std::printf("%s: %zu steps: %s\n", name.c_str(), steps.size(), explore::Text(steps).c_str());
    std::fflush(stdout);
    const ULONGLONG start = GetTickCount64();
    if (options.once) {
        const explore::Outcome o = explore::Run(steps, options.verbose, true);
        ++figures.sequences;
        figures.steps += o.stepsRun;
        figures.checks += o.checks;
        if (o.failures.empty()) return void(std::printf("  held: %zu checks\n", o.checks));
        ++figures.faults;
        for (const explore::Failure& f : o.failures) PrintFailure(f, o, figures.Seconds());
        std::fflush(stdout);
        return;
    }
    const explore::Outcome first = Counted(steps, figures, options.verbose);
    ++figures.sequences;
    if (!first.failure) {
        std::printf("  held: %zu checks in %.1f s\n", first.checks, (GetTickCount64() - start) / 1000.0);
        std::fflush(stdout);
        return;
    }
    PrintFailure(*first.failure, first, figures.Seconds());
    PrintLines("    ", first.log);
    const std::string invariant = first.failure->invariant;
    std::vector<explore::Outcome> others;
    std::optional<explore::Outcome> again;
    for (int run = 0; run < reruns && !again; ++run) {
        explore::Outcome o = Counted(steps, figures);
        if (SameFault(o, invariant)) again = o;
        else others.push_back(o);
    }
    if (!again) {
        ++figures.flaky;
        std::printf("FLAKY %s: %s not repeated in %d more runs from its steps\n", name.c_str(), invariant.c_str(),
                    reruns);
        std::printf("  journals: %s", e2e::Utf8(first.journal).c_str());
        for (const explore::Outcome& o : others) std::printf(" %s", e2e::Utf8(o.journal).c_str());
        std::printf("\n");
        for (const explore::Outcome& o : others)
            if (o.failure) std::printf("  another run: %s: %s\n", o.failure->invariant.c_str(), o.failure->message.c_str());
        std::fflush(stdout);
        return;
    }
    if (!others.empty())
        std::printf("  repeated on run %zu of %d after it: a fault that needs its overlap to come again\n",
                    others.size() + 1, reruns);
    ++figures.faults;
    explore::Outcome shrunk = *again;
    const explore::Steps fewest = explore::Shrink(
        steps,
        [&](const explore::Steps& candidate) -> std::optional<size_t> {
            explore::Outcome o = Counted(candidate, figures);
            if (!SameFault(o, invariant)) return std::nullopt;
            shrunk = o;
            return o.failure->step;
        },
        [](const explore::Steps& kept) {
            std::printf("  shrunk to %zu steps: %s\n", kept.size(), explore::Text(kept).c_str());
            std::fflush(stdout);
        });
    std::printf("FAULT %s: %s, shrunk from %zu to %zu steps in %.0f s, %.0f s into the run\n", name.c_str(),
                invariant.c_str(), steps.size(), fewest.size(), (GetTickCount64() - start) / 1000.0,
                figures.Seconds());
    std::printf("  the row for the scenario table (tests/e2e/e2e_test.cpp, ExploredRows):\n");
    std::printf("        {\"%s: %s\",\n         \"%s\",\n         Fails(\"%s\", {", shrunk.failure->invariant.c_str(),
                shrunk.failure->message.c_str(), explore::Text(fewest).c_str(), shrunk.failure->invariant.c_str());
    std::printf("})},\n");
    std::printf("  the journal lines that show it (%s):\n", e2e::Utf8(shrunk.journal).c_str());
    PrintLines("        // ", shrunk.failure->lines);
    PrintLines("    ", shrunk.log);
    std::fflush(stdout);
}

std::vector<uint32_t> SeedList(const std::string& text) {
    std::vector<uint32_t> seeds;
    size_t at = 0;
    while (at < text.size()) {
        const size_t comma = text.find(',', at);
        seeds.push_back(static_cast<uint32_t>(std::strtoul(text.substr(at, comma - at).c_str(), nullptr, 10)));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return seeds;
}

// The seeds' steps, and whether they draw every kind.
int Kinds(const std::string& list) {
    std::set<std::string> used;
    for (uint32_t s : SeedList(list)) {
        const explore::Steps steps = explore::Generate(s);
        std::printf("seed %u: %s\n", s, explore::Text(steps).c_str());
        for (const explore::Step& step : steps) used.insert(step.kind);
    }
    std::string left;
    for (const std::string& k : explore::StepKindNames())
        if (!used.count(k)) left += " " + k;
    std::printf("left out:%s\n", left.empty() ? " none" : left.c_str());
    if (!left.empty()) std::fprintf(stderr, "explore: the seeds %s leave out:%s\n", list.c_str(), left.c_str());
    return left.empty() ? 0 : 1;
}

// The step language both ways on every seed's sequence, each valid; and the
// shrinker on a failure that needs two steps, the spell among them at its
// least: it must reach exactly those, its arguments simplest.
int Language(uint32_t seeds) {
    int wrong = 0;
    for (uint32_t seed = 0; seed < seeds; ++seed) {
        const explore::Steps steps = explore::Generate(seed);
        std::string error;
        const std::optional<explore::Steps> parsed = explore::Parse(explore::Text(steps), error);
        if (parsed && *parsed == steps) continue;
        ++wrong;
        std::printf("seed %u: %s\n  %s\n", seed, parsed ? "read back otherwise" : error.c_str(),
                    explore::Text(steps).c_str());
    }
    struct Shrinking {
        const char* from;
        const char* to;
    };
    // The fault: an app-busy of 7000 ms or more, then a pick of any file.
    const Shrinking cases[] = {
        {"user-starts modified; app-busy 9000 2 1 Workbooks._Default#1; click 3; pick one-series; busy-box cancel 300; "
         "leave-alone 6000",
         "app-busy 7000 1 0 -; pick sample"},
        {"app-busy 7000 1 0 -; app-busy 9000 1 0 -; pick no-sheet1; pick sample", "app-busy 7000 1 0 -; pick sample"},
    };
    for (const Shrinking& c : cases) {
        std::string error;
        const std::optional<explore::Steps> steps = explore::Parse(c.from, error);
        if (!steps) {
            ++wrong;
            std::printf("shrink case does not parse: %s\n", error.c_str());
            continue;
        }
        const auto fails = [](const explore::Steps& s) -> std::optional<size_t> {
            for (size_t i = 0; i < s.size(); ++i) {
                if (s[i].kind != "app-busy" || std::stoul(s[i].args[0]) < 7000) continue;
                for (size_t j = i + 1; j < s.size(); ++j)
                    if (s[j].kind == "pick") return j;
            }
            return std::nullopt;
        };
        const std::string got = explore::Text(explore::Shrink(*steps, fails));
        if (got == c.to) continue;
        ++wrong;
        std::printf("shrunk \"%s\"\n  to \"%s\", not \"%s\"\n", c.from, got.c_str(), c.to);
    }
    std::printf("explore: the step language read back on %u seeds, the shrinker on %zu cases: %d wrong\n", seeds,
                std::size(cases), wrong);
    return wrong ? 1 : 0;
}

int Usage() {
    std::fprintf(stderr, "usage: explore.exe --seed S... | --from S --minutes M | --steps TEXT | --kinds S,S... | "
                         "--language N [--verbose] [--reruns R] [--once]\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<uint32_t> seeds;
    std::string stepsText, kinds;
    Options options;
    std::optional<int> reruns;
    uint32_t from = 0, language = 0;
    double minutes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool more = i + 1 < argc;
        if (a == L"--seed" && more) {
            for (uint32_t s : SeedList(Narrow(argv[++i]))) seeds.push_back(s);
        } else if (a == L"--from" && more) {
            from = static_cast<uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (a == L"--minutes" && more) {
            minutes = std::wcstod(argv[++i], nullptr);
        } else if (a == L"--steps" && more) {
            stepsText = Narrow(argv[++i]);
        } else if (a == L"--kinds" && more) {
            kinds = Narrow(argv[++i]);
        } else if (a == L"--language" && more) {
            language = static_cast<uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (a == L"--reruns" && more) {
            reruns = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
        } else if (a == L"--once") {
            options.once = true;
        } else if (a == L"--verbose") {
            options.verbose = true;
        } else {
            return Usage();
        }
    }
    if (!kinds.empty()) return Kinds(kinds);
    if (language) return Language(language);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Figures figures;
    if (!stepsText.empty()) {
        std::string error;
        const std::optional<explore::Steps> steps = explore::Parse(stepsText, error);
        if (!steps) {
            std::fprintf(stderr, "explore: %s\n", error.c_str());
            return 2;
        }
        options.reruns = reruns.value_or(1);
        Explore("steps", *steps, options, figures);
    } else if (minutes > 0) {
        // A failure of a fresh seed that does not repeat at once is run again
        // 20 times, to trace it rather than excuse it.
        options.reruns = reruns.value_or(20);
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(minutes * 60000);
        for (uint32_t seed = from; GetTickCount64() < end; ++seed)
            Explore("seed " + std::to_string(seed), explore::Generate(seed), options, figures);
    } else if (!seeds.empty()) {
        options.reruns = reruns.value_or(1);
        for (uint32_t seed : seeds) Explore("seed " + std::to_string(seed), explore::Generate(seed), options, figures);
    } else {
        return Usage();
    }
    CoUninitialize();
    std::printf("explore: sequences %zu, steps %zu, invariant checks %zu, faults %zu, flaky %zu\n", figures.sequences,
                figures.steps, figures.checks, figures.faults, figures.flaky);
    // A fault repeats from its steps; a flaky sequence did not, and is a
    // race still to trace: either fails the run.
    return figures.faults || figures.flaky ? 1 : 0;
}
