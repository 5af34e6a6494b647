// The explorer of overlapping events: sequences of the tool's, the user's
// and the application's steps, drawn from a seed or written as text, run
// against the tool and the stand-in with every invariant checked after
// every step. Each step kind has a precondition and an effect on the model
// that a sequence builds, so that every sequence drawn, written or shrunk
// is one the person could give. tools/explore runs fresh seeds, repeats and
// shrinks what fails; the scenario table of e2e_test.cpp runs the shrunk rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace explore {

// One step: its kind's name and its arguments, as the text writes it
// ("pick sample", "busy-box cancel 300").
struct Step {
    std::string kind;
    std::vector<std::string> args;
    std::string Text() const;
    bool operator==(const Step& other) const { return kind == other.kind && args == other.args; }
};
using Steps = std::vector<Step>;

// 8 to 30 steps drawn from the step kinds' table by the seed, each one
// whose precondition holds where it comes.
Steps Generate(uint32_t seed);
// "kind arg; kind arg ..." both ways; Parse says what is wrong in `error`:
// an unknown kind or argument, or a step whose precondition does not hold.
std::string Text(const Steps& steps);
std::optional<Steps> Parse(const std::string& text, std::string& error);
// Whether every step's precondition holds in the model the steps before it
// build; the first that does not, in `error`.
bool Valid(const Steps& steps, std::string& error);

// The names of the tables' rows, for coverage and the summary.
std::vector<std::string> StepKindNames();
std::vector<std::string> InvariantNames();

struct Failure {
    std::string invariant;
    std::string message;
    size_t step = 0;                  // index of the step after which it failed (steps.size(): the finish)
    std::vector<std::string> lines;   // the journal lines that show it
};

struct Outcome {
    std::optional<Failure> failure;   // the first
    std::vector<Failure> failures;    // every one, when the run goes on past a failure
    size_t stepsRun = 0;
    size_t checks = 0;                // invariants checked
    std::wstring journal;             // the run's journal file
    std::vector<std::string> log;     // one line per step: what it met
};

// Runs the steps from a clean slate (no tool, no application, settings
// cleared), then ends the tool as a person would and checks once more.
// Stops at the first invariant that fails, unless told to go on (to see
// what else fails in the same sequence: each invariant's first failure).
// `oneMainWindow`: the application in its one main window of the versions
// before 2013.
Outcome Run(const Steps& steps, bool verbose = false, bool goOn = false, bool oneMainWindow = false);

// Shrinks a failing sequence to a fixpoint: steps dropped (runs of them,
// then single ones) and arguments moved to simpler choices, each candidate
// kept when it is valid and `fails` still holds for it, until no candidate
// is kept; what comes after the step it fails at is cut off. `fails` runs
// a candidate: the index of the step after which the same invariant failed,
// or nothing. `kept` is told of each sequence kept.
using Fails = std::function<std::optional<size_t>(const Steps&)>;
Steps Shrink(Steps steps, const Fails& fails, const std::function<void(const Steps&)>& kept = {});

}  // namespace explore
