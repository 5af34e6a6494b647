// The floor client: the least a client of the application can do to make the
// calls the tool's commands make. It plays the end-to-end tests' expected
// call sequences (tests/e2e/protocol.h), the calls the application receives
// from the tool, in their order, on raw IDispatch: every member by its
// DISPID (a "names" row is one GetIDsOfNames, as the tool makes it), no
// typed interface queried, a result asked for only where a later row uses
// the object or the member is a get, each object released after its last
// use. It advises the benchmark's sinks where the tool's handles advise
// theirs (the "advise" and "unadvise" rows), so that it meets the same
// events.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/sinks/sink.h"
#include "tests/e2e/protocol.h"

namespace bench {

// A row that went otherwise than its table says, or a table the floor
// cannot play.
class FloorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FloorClient {
public:
    struct Step;
    // A sequence parsed and planned, ready to run (untimed).
    class Plan {
    public:
        Plan(Plan&&) noexcept;
        ~Plan();

    private:
        friend class FloorClient;
        Plan();
        std::vector<Step> steps_;
    };

    // Starts an application of its own (CoCreateInstance of the server class).
    FloorClient();
    ~FloorClient();
    FloorClient(const FloorClient&) = delete;
    FloorClient& operator=(const FloorClient&) = delete;

    static Plan Prepare(const e2e::Sequence& rows);
    // Runs the plan's calls; raises FloorError at a row whose HRESULT is not
    // the table's. Objects the plan holds at its end are released then;
    // the application, the bound workbook and worksheet and their sinks stay
    // until an "unadvise" row lets them go.
    void Run(const Plan& plan);
    // The application's IDispatch, for the null round trips that warm a
    // process up as the tool's runs are warmed.
    IDispatch* Application() const noexcept { return application_.Get(); }

private:
    IDispatch* ObjectOf(const std::string& kind) const;

    Microsoft::WRL::ComPtr<IDispatch> application_;
    std::map<std::string, Microsoft::WRL::ComPtr<IDispatch>> bound_;  // Workbook, Worksheet
    std::map<std::string, Microsoft::WRL::ComPtr<IDispatch>> held_;   // the sequence's other objects
    std::map<std::string, std::unique_ptr<SinkConnection>> sinks_;
};

}  // namespace bench
