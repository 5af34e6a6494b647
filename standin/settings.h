// The stand-in's test settings, read once at start-up from
// HKCU\Software\XlStandIn (the registry reaches a process that COM starts;
// the environment of the test would not).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace standin {

inline constexpr wchar_t kSettingsKey[] = L"Software\\XlStandIn";

// One injected failure: the n-th call of a member (of one object kind, or of
// any) fails instead of running.
struct FaultRule {
    std::wstring kind;     // empty: any kind
    std::wstring member;
    unsigned nth = 0;      // from 1; 0: every call
    HRESULT hr = S_OK;
    bool hasDescription = false;
    std::wstring description;
    unsigned calls = 0;    // calls of the member seen so far
};

struct Settings {
    std::wstring journal;              // empty: no journal
    std::vector<FaultRule> faults;
    bool noConnectionPoints = false;
    DWORD delayMs = 0;
};

Settings ReadSettings();

// Parses "Member#n=0xHRESULT:description;Type.Member=0xHRESULT". Entries that
// do not parse are skipped.
std::vector<FaultRule> ParseFaults(const std::wstring& text);

}  // namespace standin
