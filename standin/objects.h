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

}  // namespace standin
