// The object model's wrappers: one class per kind, each a table of members
// over a weak reference into the model. A wrapper is made on every get, so
// the server holds no COM references but its Application.
#pragma once

#include <wrl/client.h>

#include <memory>

#include "standin/dispatch.h"
#include "standin/model.h"

namespace standin {

Microsoft::WRL::ComPtr<Object> NewApplication();
Microsoft::WRL::ComPtr<Object> NewWorkbookObject(const std::shared_ptr<Workbook>& book);
Microsoft::WRL::ComPtr<Object> NewWorksheetObject(const std::shared_ptr<Sheet>& sheet);

// A workbook closed, by its Close or a person's close of its window: its
// closing events, a `closed` change, the next book activated with its
// events, its objects cut off once the call or message has returned.
void CloseWorkbook(const std::shared_ptr<Workbook>& book);
// The book made the active one (an `activate` line, which says when a
// person's activation of its window did it), with the activation events.
void ActivateWorkbook(const std::shared_ptr<Workbook>& book, bool byPerson);

}  // namespace standin
