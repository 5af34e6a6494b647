/*
 * Turns the values of one registry key into a Settings object. Plain numbers and strings are
 * copied over, while the fault list and the two call patterns go through a small parser built on
 * ParseCallMatch. A missing or malformed entry raises no error: it leaves its setting at the
 * default or drops out of the list. The resulting CallMatch objects carry their own call counters,
 * so a fresh read starts counting from zero.
 */
#include "standin/settings.h"

#include <cwchar>

#include "standin/handles.h"

namespace standin {

namespace {

// Asks for the size first, then for the data. A value that is absent, of another type, or grown
// between the two calls gives an empty string.
std::wstring ReadString(HKEY key, const wchar_t* name) {
    DWORD bytes = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return {};
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return {};
    // The byte count includes the terminating null, which would otherwise stay in the string as a
    // character and spoil comparisons.
    value.resize(wcslen(value.c_str()));
    return value;
}

// Absent and 0 look the same to the caller, so a setting read this way needs 0 as its default.
DWORD ReadDword(HKEY key, const wchar_t* name) {
    DWORD value = 0, bytes = sizeof value;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
        return 0;
    return value;
}

std::wstring Trim(const std::wstring& s) {
    size_t b = s.find_first_not_of(L" \t"), e = s.find_last_not_of(L" \t");
    // The npos test must come first: substr throws when it starts at npos.
    return b == std::wstring::npos ? std::wstring() : s.substr(b, e - b + 1);
}

// Example: "Range.Value#3=0x80004005:no luck" gives kind Range, member Value, nth 3, hr 0x80004005
// and description "no luck". Splitting at the first '=' and the first ':' after it lets the
// description contain both characters.
bool ParseRule(const std::wstring& entry, FaultRule& rule) {
    size_t eq = entry.find(L'=');
    if (eq == std::wstring::npos) return false;
    std::wstring outcome = entry.substr(eq + 1);
    if (!ParseCallMatch(entry.substr(0, eq), rule.call)) return false;

    size_t colon = outcome.find(L':');
    std::wstring code = Trim(outcome.substr(0, colon));
    wchar_t* end = nullptr;
    // Unsigned parsing, since failure codes have the top bit set and a signed 32-bit parse would
    // clamp them.
    rule.hr = static_cast<HRESULT>(wcstoul(code.c_str(), &end, 16));
    // An empty code needs its own test: wcstoul stops at the terminator there too, and would pass
    // it as 0.
    if (code.empty() || *end != 0) return false;
    if (colon != std::wstring::npos) {
        rule.hasDescription = true;
        rule.description = outcome.substr(colon + 1);
    }
    return true;
}

}  // namespace

// Works on a local copy, so `out` is untouched when false is returned.
bool ParseCallMatch(const std::wstring& text, CallMatch& out) {
    CallMatch match;
    std::wstring target = Trim(text);
    size_t hash = target.find(L'#');
    if (hash != std::wstring::npos) {
        wchar_t* end = nullptr;
        unsigned long n = wcstoul(target.c_str() + hash + 1, &end, 10);
        // Refuses "#0" as well as "#" without digits, because nth 0 already stands for every call.
        if (n == 0 || *end != 0) return false;
        match.nth = static_cast<unsigned>(n);
        target.resize(hash);
    }
    size_t dot = target.find(L'.');
    if (dot != std::wstring::npos) {
        match.kind = target.substr(0, dot);
        target.erase(0, dot + 1);
    }
    if (target.empty()) return false;
    match.member = target;
    out = match;
    return true;
}

bool CallMatch::Count(const wchar_t* kindName, const wchar_t* memberName) {
    // "*" is every member.
    if (member != L"*" && CompareStringOrdinal(member.c_str(), -1, memberName, -1, TRUE) != CSTR_EQUAL) return false;
    if (!kind.empty() && CompareStringOrdinal(kind.c_str(), -1, kindName, -1, TRUE) != CSTR_EQUAL) return false;
    // Counted only after both names match, so nth numbers the matching calls alone; each call must
    // be passed here exactly once.
    ++calls;
    return nth == 0 || calls == nth;
}

std::vector<FaultRule> ParseFaults(const std::wstring& text) {
    std::vector<FaultRule> rules;
    size_t start = 0;
    // With `<=`, an empty text still makes one pass, whose empty entry ParseRule refuses; the last
    // entry moves start to size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(L';', start);
        if (end == std::wstring::npos) end = text.size();
        FaultRule rule;
        if (ParseRule(text.substr(start, end - start), rule)) rules.push_back(rule);
        start = end + 1;
    }
    return rules;
}

Settings ReadSettings() {
    Settings s;
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return s;
    s.journal = ReadString(key.get(), L"Journal");
    s.faults = ParseFaults(ReadString(key.get(), L"Faults"));
    s.noConnectionPoints = ReadDword(key.get(), L"NoConnectionPoints") != 0;
    s.delayMs = ReadDword(key.get(), L"DelayMs");
    s.noDocumentClasses = ReadDword(key.get(), L"NoDocumentClasses") != 0;
    s.busy = ReadDword(key.get(), L"Busy") != 0;
    s.busyMs = ReadDword(key.get(), L"BusyMs");
    s.busyCalls = ReadDword(key.get(), L"BusyCalls");
    // Any other value, or none, keeps the default SERVERCALL_REJECTED.
    if (ReadDword(key.get(), L"BusyReply") == SERVERCALL_RETRYLATER) s.busyReply = SERVERCALL_RETRYLATER;
    s.busyCode = ReadDword(key.get(), L"BusyCode");
    s.eventAfterReject = ReadDword(key.get(), L"EventAfterReject") != 0;
    s.openQuestions = ReadString(key.get(), L"OpenQuestions");
    s.booksAtStart = ReadString(key.get(), L"BooksAtStart");
    CallMatch match;
    // An absent value reads as an empty string, which does not parse, so the optional stays unset.
    // `match` can be reused below because a successful parse overwrites it whole.
    if (ParseCallMatch(ReadString(key.get(), L"BusyAfter"), match)) s.busyAfter = match;
    if (ParseCallMatch(ReadString(key.get(), L"BlockMember"), match)) s.block = match;
    s.blockMs = ReadDword(key.get(), L"BlockMs");
    s.activateAfterOpen = ReadString(key.get(), L"ActivateAfterOpen");
    s.questionsWhenHidden = ReadDword(key.get(), L"QuestionsWhenHidden") != 0;
    s.questionRefusal = ReadDword(key.get(), L"QuestionRefusal") != 0;
    s.syncedFolder = ReadString(key.get(), L"SyncedFolder");
    s.openMacros = ReadString(key.get(), L"OpenMacros");
    s.trustCenterMacros = ReadDword(key.get(), L"TrustCenterMacros");
    s.noAutomationSecurity = ReadDword(key.get(), L"NoAutomationSecurity") != 0;
    s.runningWhenHidden = ReadDword(key.get(), L"RunningWhenHidden") != 0;
    s.runningAfterClose = ReadDword(key.get(), L"RunningAfterClose") != 0;
    s.oneMainWindow = ReadDword(key.get(), L"OneMainWindow") != 0;
    return s;
}

}  // namespace standin
