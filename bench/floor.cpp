/*
 * Turns a recorded table of automation calls into steps and plays them on raw IDispatch pointers,
 * checking each answer against the recorded HRESULT. Parsing and release planning happen in
 * Prepare, which touches no COM object, so a malformed row is rejected before any call goes out
 * and Run has little left to do but call. Objects are found by kind name, one live object per
 * kind. Those in held_ belong to a single sequence, while bound_, sinks_ and application_ carry
 * over from one Run to the next, so plans must run in an order that binds a workbook or worksheet
 * before using it.
 */
#include "bench/floor.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "standin/ids.h"

namespace bench {

using Microsoft::WRL::ComPtr;

namespace {

// The kind of object a member returns, as the journal names the objects:
// where a later row calls it, or passes it ("9:Range"). Every other result is
// a value (a get's), or not asked for (a method's).
struct Returns {
    const char* member;
    const char* kind;
};
// Looked up by member name alone, whatever object is called: "Add" yields a Chart on any object. A
// member that returns an object needs an entry here, or its result is dropped and a later row
// naming that kind finds no object.
constexpr Returns kReturns[] = {
    {"Application", "Application"}, {"Workbooks", "Workbooks"}, {"ActiveWorkbook", "Workbook"}, {"Open", "Workbook"},
    {"Worksheets", "Sheets"},       {"_Default", "Worksheet"},  {"Charts", "Sheets"},
    {"Range", "Range"},             {"Add", "Chart"},           {"Location", "Chart"},
    {"Chart", "Chart"},
    {"ChartObjects", "ChartObject"}, {"PlotArea", "PlotArea"},  {"Interior", "Interior"},
    {"ChartArea", "ChartArea"},     {"ChartTitle", "ChartTitle"}, {"Font", "Font"},
    {"SeriesCollection", "Series"},
};

// Objects bound from one command to the next, as the tool's handles hold
// them: released at their "unadvise" row.
bool Bound(const std::string& kind) { return kind == "Workbook" || kind == "Worksheet"; }

std::string ReturnedKind(const std::string& member) {
    for (const Returns& r : kReturns)
        if (member == r.member) return r.kind;
    return "";
}

// Empty text gives no parts, but empty parts between separators are kept: "a,,b" gives three.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// The length is passed explicitly, so no terminator is counted or written. Empty text makes the
// first call return 0 and yields an empty string.
std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Base 0 takes decimal, negative and 0x-prefixed text alike; empty text gives 0.
long Number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 0); }

std::string Describe(const e2e::Row& row) { return row.kind + " " + row.object + " " + row.member; }

}  // namespace

// A VARIANT the plan owns (its BSTR).
class OwnedVariant {
public:
    OwnedVariant() { VariantInit(&v_); }
    ~OwnedVariant() { VariantClear(&v_); }
    // The source is reset to VT_EMPTY after its bits are taken, so a BSTR has one owner and is
    // freed once.
    OwnedVariant(OwnedVariant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    OwnedVariant& operator=(OwnedVariant&&) = delete;
    VARIANT* get() { return &v_; }
    const VARIANT& operator*() const { return v_; }

private:
    VARIANT v_;
};

struct Argument {
    OwnedVariant value;
    std::string object;  // VT_DISPATCH: the kind of the object passed
};

// One row with its text already converted. Which fields are filled depends on the row's kind: the
// call fields for "call", names for "names", events for "advise".
struct FloorClient::Step {
    e2e::Row row;
    HRESULT expected = S_OK;
    DISPID dispid = DISPID_UNKNOWN;
    WORD flags = 0;
    LCID lcid = 0;
    std::vector<DISPID> named;
    std::vector<Argument> args;  // in call order, first argument first
    std::string returns;         // the kind the result is held as; "" none
    bool wantResult = false;
    std::vector<std::wstring> names;
    IID events = IID_NULL;
    std::vector<std::string> releaseAfter;  // objects whose last use this is
};

// Defined here because the vector of steps needs Step complete, and the header only declares it.
FloorClient::Plan::Plan() = default;
FloorClient::Plan::Plan(Plan&&) noexcept = default;
FloorClient::Plan::~Plan() = default;

namespace {

// "vt:value" as the journal writes it: 11:-1, 10:0x80020004, 3:12, 5:20,
// 8:"text" (backslash, quote and bar escaped), 9:Range (an object).
Argument ParseArgument(const std::string& text) {
    Argument arg;
    // The first colon ends the type, so a text value may hold colons itself: 8:"a:b" splits into 8
    // and "a:b".
    const size_t colon = text.find(':');
    if (colon == std::string::npos) throw FloorError("an argument without its type: " + text);
    const int vt = std::atoi(text.substr(0, colon).c_str());
    const std::string value = text.substr(colon + 1);
    VARIANT* v = arg.value.get();
    switch (vt) {
    case VT_BOOL:
        V_VT(v) = VT_BOOL;
        V_BOOL(v) = Number(value) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_ERROR:
        V_VT(v) = VT_ERROR;
        // strtoul, because a code such as 0x80020004 lies above the range of a 32-bit signed long
        // and strtol would clamp it.
        V_ERROR(v) = static_cast<SCODE>(std::strtoul(value.c_str(), nullptr, 0));
        break;
    case VT_I4:
        V_VT(v) = VT_I4;
        V_I4(v) = Number(value);
        break;
    case VT_R8:
        V_VT(v) = VT_R8;
        V_R8(v) = std::strtod(value.c_str(), nullptr);
        break;
    case VT_BSTR: {
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            throw FloorError("a text argument not quoted: " + text);
        std::string unquoted;
        for (size_t i = 1; i + 1 < value.size(); ++i) {
            // The bound keeps the skip inside the closing quote. "a\|b" with its quotes is six
            // characters: the backslash at 2 is dropped, the bar at 3 is kept, and the result is
            // a|b.
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            unquoted += value[i];
        }
        V_VT(v) = VT_BSTR;
        V_BSTR(v) = SysAllocString(Wide(unquoted).c_str());
        break;
    }
    case VT_DISPATCH:
        // The VARIANT stays empty here; Run looks the object up by this kind just before the call,
        // since it does not exist yet while planning.
        arg.object = value;
        break;
    default:
        throw FloorError("an argument of a type the floor does not pass: " + text);
    }
    return arg;
}

// The arguments split at the bars outside quotes.
std::vector<Argument> ParseArguments(const std::string& text) {
    std::vector<Argument> args;
    if (text.empty()) return args;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escaped pair is copied whole, backslash included: an escaped quote then does not end
        // the quoting, and ParseArgument does the unescaping. So 3:1|8:"a|b" gives two arguments,
        // not three.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += c;
            current += text[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == '|' && !quoted) {
            args.push_back(ParseArgument(current));
            current.clear();
            continue;
        }
        current += c;
    }
    args.push_back(ParseArgument(current));
    return args;
}

}  // namespace

FloorClient::Plan FloorClient::Prepare(const e2e::Sequence& rows) {
    Plan plan;
    std::map<std::string, size_t> lastUse;  // held objects: their last row so far
    for (size_t i = 0; i < rows.size(); ++i) {
        const e2e::Row& row = rows[i];
        Step step;
        step.row = row;
        step.expected = static_cast<HRESULT>(std::strtoul(row.hr.c_str(), nullptr, 16));
        // An unadvise row lets go of a sink, not of a held object.
        std::vector<std::string> uses;
        if (row.kind != "unadvise") uses.push_back(row.object);
        if (row.kind == "call") {
            step.dispid = Number(row.dispid);
            step.flags = static_cast<WORD>(Number(row.flags));
            step.lcid = static_cast<LCID>(Number(row.lcid));
            for (const std::string& n : Split(row.named, ',')) step.named.push_back(Number(n));
            // A named argument's DISPID pairs with the same index in rgvarg. With one name that is
            // rgvarg[0], the last argument in call order, as for a property put's value; with
            // several, the order of the names would matter too.
            if (step.named.size() > 1) throw FloorError("more than one named argument: " + Describe(row));
            step.args = ParseArguments(row.args);
            for (const Argument& a : step.args)
                if (!a.object.empty()) uses.push_back(a.object);
            step.returns = ReturnedKind(row.member);
            // Flags that combine method and get count as a get, so the value is asked for and then
            // discarded.
            step.wantResult = !step.returns.empty() || (step.flags & DISPATCH_PROPERTYGET);
        } else if (row.kind == "names") {
            for (const std::string& n : Split(row.member, ',')) step.names.push_back(Wide(n));
        } else if (row.kind == "advise") {
            if (FAILED(IIDFromString(Wide(row.member).c_str(), &step.events)))
                throw FloorError("an advise without its event interface: " + Describe(row));
        } else if (row.kind != "unadvise") {
            throw FloorError("a row the floor does not play: " + Describe(row));
        }
        // Only kinds returned earlier in this sequence are tracked. Bound objects and the client's
        // own application never enter lastUse this way, so no step releases them.
        for (const std::string& kind : uses)
            if (lastUse.count(kind)) lastUse[kind] = i;
        // A held object of the kind returned here goes when its successor
        // comes: at once after its last use, or here when that is this row.
        const std::string& held = step.returns;
        if (!held.empty() && !Bound(held)) {
            // If a Chart comes from row 3, is last used by row 5 and is returned anew by row 8,
            // row 5 releases the old one. If row 8 itself calls the old Chart, lastUse is already
            // 8 and storing the new object in Run replaces the old.
            if (lastUse.count(held) && lastUse[held] != i) plan.steps_[lastUse[held]].releaseAfter.push_back(held);
            lastUse[held] = i;
        }
        plan.steps_.push_back(std::move(step));
    }
    // An object that no later row uses has its own returning row as last use, and is released
    // right after it.
    for (const auto& [kind, last] : lastUse) plan.steps_[last].releaseAfter.push_back(kind);
    return plan;
}

FloorClient::FloorClient() {
    // COM must already be initialised on the calling thread.
    const HRESULT hr = CoCreateInstance(xlids::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(application_.GetAddressOf()));
    if (FAILED(hr)) throw FloorError("the application could not be started");
}

// Members go in reverse order of declaration: the sinks first, then the held and bound objects,
// the application last.
FloorClient::~FloorClient() = default;

// The pointer is borrowed, without a reference added. An "Application" returned by a call in the
// sequence is found in held_ before the client's own.
IDispatch* FloorClient::ObjectOf(const std::string& kind) const {
    if (auto it = held_.find(kind); it != held_.end()) return it->second.Get();
    if (auto it = bound_.find(kind); it != bound_.end()) return it->second.Get();
    if (kind == "Application") return application_.Get();
    return nullptr;
}

void FloorClient::Run(const Plan& plan) {
    for (const Step& step : plan.steps_) {
        const e2e::Row& row = step.row;
        IDispatch* object = ObjectOf(row.object);
        HRESULT hr = S_OK;
        if (row.kind == "unadvise") {
            auto sink = sinks_.find(row.object);
            if (sink == sinks_.end()) throw FloorError("nothing advised: " + Describe(row));
            // The sink is disconnected while the object is still referenced; the reference is
            // dropped only afterwards. Once the application's row has run, Application() returns
            // null.
            hr = sink->second->Unadvise();
            sinks_.erase(sink);
            if (row.object == "Application") application_.Reset();
            bound_.erase(row.object);
        } else if (!object) {
            throw FloorError("no object to call: " + Describe(row));
        } else if (row.kind == "advise") {
            auto& sink = sinks_[row.object];
            sink = std::make_unique<SinkConnection>();
            hr = sink->Advise(object, step.events);
        } else if (row.kind == "names") {
            std::vector<LPOLESTR> names;
            for (const std::wstring& n : step.names) names.push_back(const_cast<LPOLESTR>(n.c_str()));
            std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
            // The ids that come back are not used, as later calls carry the table's DISPIDs; only
            // the HRESULT is checked.
            hr = object->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), GetThreadLocale(),
                                       ids.data());
        } else {
            // rgvarg holds the arguments last to first.
            std::vector<VARIANTARG> reversed;
            for (auto it = step.args.rbegin(); it != step.args.rend(); ++it) {
                // A shallow copy: the plan keeps its BSTRs and the maps their object references,
                // so these entries must not be cleared, and the plan can be run again.
                VARIANTARG v = *it->value;
                if (!it->object.empty()) {
                    V_VT(&v) = VT_DISPATCH;
                    V_DISPATCH(&v) = ObjectOf(it->object);
                    if (!V_DISPATCH(&v)) throw FloorError("no object to pass: " + Describe(row));
                }
                reversed.push_back(v);
            }
            // Copied because DISPPARAMS takes a non-const pointer and the plan is const.
            std::vector<DISPID> named = step.named;
            DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), named.empty() ? nullptr : named.data(),
                              static_cast<UINT>(reversed.size()), static_cast<UINT>(named.size())};
            VARIANT result;
            VariantInit(&result);
            EXCEPINFO info{};
            UINT argError = 0;
            hr = object->Invoke(step.dispid, IID_NULL, step.lcid, step.flags, &params,
                                step.wantResult ? &result : nullptr, &info, &argError);
            // Freed whatever the outcome: info starts zeroed, and SysFreeString accepts null.
            SysFreeString(info.bstrSource);
            SysFreeString(info.bstrDescription);
            SysFreeString(info.bstrHelpFile);
            if (SUCCEEDED(hr) && !step.returns.empty()) {
                if (V_VT(&result) != VT_DISPATCH || !V_DISPATCH(&result))
                    throw FloorError("no object returned: " + Describe(row));
                // (MinGW's ComPtr::Attach adds a reference: a copy, then the
                // result's own released below.)
                (Bound(step.returns) ? bound_ : held_)[step.returns] = V_DISPATCH(&result);
            }
            VariantClear(&result);
        }
        // An exact comparison, not a success test: S_FALSE does not pass for S_OK, and a row
        // recorded with a failure code must fail with that same code.
        if (hr != step.expected) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
            throw FloorError(Describe(row) + " answered " + code + ", not " + row.hr);
        }
        for (const std::string& kind : step.releaseAfter) held_.erase(kind);
    }
    // The steps' own releases cover this plan's objects; this also drops any left in held_ by an
    // earlier Run that threw partway.
    held_.clear();
}

}  // namespace bench
