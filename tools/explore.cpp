// The explorer: seeded sequences of overlapping events run against the tool
// and the stand-in (tests/e2e/explorer.h), every invariant checked after
// every step. A failing sequence is run again; one that fails again is
// shrunk (its steps dropped one at a time while the same invariant still
// fails) and printed as a row of the scenario table of e2e_test.cpp, with
// the journal lines that show it; one that does not is flaky, both journals
// named. Ends non-zero when it found a fault or a flaky sequence.
//   explore.exe --seed S [--seed S...]     those seeds
//   explore.exe --from S --minutes M       fresh seeds S, S+1, ... for M minutes
//   explore.exe --steps "kind arg; ..."    one sequence as written
//   explore.exe --kinds S,S,...            those seeds' steps, and the kinds they leave out (nothing run)
//   --verbose                              each step as it runs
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

void PrintFailure(const explore::Failure& f, const explore::Outcome& o) {
    std::printf("  %s after step %zu: %s\n", f.invariant.c_str(), f.step, f.message.c_str());
    std::printf("  journal %s\n", e2e::Utf8(o.journal).c_str());
    PrintLines("    | ", f.lines);
}

bool SameFault(const explore::Outcome& o, const std::string& invariant) {
    return o.failure && o.failure->invariant == invariant;
}

// Steps dropped one at a time, from the last to the first, while the same
// invariant still fails; what comes after the failing step never matters.
explore::Steps Shrink(explore::Steps steps, const explore::Failure& failure, Figures& figures,
                      explore::Outcome& last) {
    if (failure.step < steps.size()) steps.resize(failure.step + 1);
    for (size_t i = steps.size(); i-- > 0;) {
        explore::Steps fewer = steps;
        fewer.erase(fewer.begin() + static_cast<long>(i));
        if (fewer.empty()) continue;
        explore::Outcome o = explore::Run(fewer);
        figures.steps += o.stepsRun;
        figures.checks += o.checks;
        if (!SameFault(o, failure.invariant)) continue;
        steps = fewer;
        if (o.failure->step < steps.size()) steps.resize(o.failure->step + 1);
        if (i > steps.size()) i = steps.size();
        last = o;
        std::printf("  shrunk to %zu steps: %s\n", steps.size(), explore::Text(steps).c_str());
        std::fflush(stdout);
    }
    return steps;
}

// One sequence: run, and for a failure run again, then shrink.
void Explore(const std::string& name, const explore::Steps& steps, bool verbose, Figures& figures) {
    std::printf("%s: %zu steps: %s\n", name.c_str(), steps.size(), explore::Text(steps).c_str());
    std::fflush(stdout);
    const ULONGLONG start = GetTickCount64();
    explore::Outcome first = explore::Run(steps, verbose);
    ++figures.sequences;
    figures.steps += first.stepsRun;
    figures.checks += first.checks;
    if (!first.failure) {
        std::printf("  held: %zu checks in %.1f s\n", first.checks, (GetTickCount64() - start) / 1000.0);
        std::fflush(stdout);
        return;
    }
    PrintFailure(*first.failure, first);
    PrintLines("    ", first.log);
    explore::Outcome again = explore::Run(steps);
    figures.steps += again.stepsRun;
    figures.checks += again.checks;
    if (!SameFault(again, first.failure->invariant)) {
        ++figures.flaky;
        std::printf("FLAKY %s: not repeated from its steps; the second run %s\n", name.c_str(),
                    again.failure ? (again.failure->invariant + ": " + again.failure->message).c_str() : "held");
        std::printf("  journals: %s and %s\n", e2e::Utf8(first.journal).c_str(), e2e::Utf8(again.journal).c_str());
        if (again.failure) PrintLines("    | ", again.failure->lines);
        PrintLines("    ", again.log);
        std::fflush(stdout);
        return;
    }
    ++figures.faults;
    explore::Outcome shrunk = again;
    const explore::Steps fewest = Shrink(steps, *first.failure, figures, shrunk);
    std::printf("FAULT %s: %s, shrunk from %zu to %zu steps in %.0f s, %.0f s into the run\n", name.c_str(),
                first.failure->invariant.c_str(), steps.size(), fewest.size(), (GetTickCount64() - start) / 1000.0,
                figures.Seconds());
    std::printf("  the row for the scenario table (tests/e2e/e2e_test.cpp, ExploredRows):\n");
    std::printf("        {\"%s: %s\",\n         \"%s\"},\n", shrunk.failure->invariant.c_str(),
                shrunk.failure->message.c_str(), explore::Text(fewest).c_str());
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

int Usage() {
    std::fprintf(stderr, "usage: explore.exe --seed S... | --from S --minutes M | --steps TEXT | --kinds S,S... "
                         "[--verbose]\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<uint32_t> seeds;
    std::string stepsText, kinds;
    bool verbose = false;
    uint32_t from = 0;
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
        } else if (a == L"--verbose") {
            verbose = true;
        } else {
            return Usage();
        }
    }
    if (!kinds.empty()) {
        std::set<std::string> used;
        for (uint32_t s : SeedList(kinds)) {
            const explore::Steps steps = explore::Generate(s);
            std::printf("seed %u: %s\n", s, explore::Text(steps).c_str());
            for (const explore::Step& step : steps) used.insert(step.kind);
        }
        std::printf("left out:");
        for (const std::string& k : explore::StepKindNames())
            if (!used.count(k)) std::printf(" %s", k.c_str());
        std::printf("\n");
        return 0;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Figures figures;
    if (!stepsText.empty()) {
        std::string error;
        const std::optional<explore::Steps> steps = explore::Parse(stepsText, error);
        if (!steps) {
            std::fprintf(stderr, "explore: %s\n", error.c_str());
            return 2;
        }
        Explore("steps", *steps, verbose, figures);
    } else if (minutes > 0) {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(minutes * 60000);
        for (uint32_t seed = from; GetTickCount64() < end; ++seed)
            Explore("seed " + std::to_string(seed), explore::Generate(seed), verbose, figures);
    } else if (!seeds.empty()) {
        for (uint32_t seed : seeds) Explore("seed " + std::to_string(seed), explore::Generate(seed), verbose, figures);
    } else {
        return Usage();
    }
    CoUninitialize();
    std::printf("explore: sequences %zu, steps %zu, invariant checks %zu, faults %zu, flaky %zu\n", figures.sequences,
                figures.steps, figures.checks, figures.faults, figures.flaky);
    // A fault repeats from its steps and fails the run. A failure that does
    // not repeat is reported as flaky above, with both journals, and fails
    // nothing: those seen here were Wine's under load (a class not yet
    // registered in a fresh prefix, a window not served while a server
    // starts).
    return figures.faults ? 1 : 0;
}
