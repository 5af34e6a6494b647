// The application's events, fired to every sink a client advised, from
// inside the call that caused them, as the application does: each sink is
// called in turn and the call waits for its answer (an `event` line each,
// with that answer).
#pragma once

#include <memory>

#include "standin/model.h"

namespace standin {

// The active workbook or its active sheet changed from `book`/`sheet`:
// WorkbookActivate and SheetActivate of the application, Activate and
// SheetActivate of the workbook, Activate of the worksheet.
void FireActivation(const std::shared_ptr<Workbook>& oldBook, const std::shared_ptr<Sheet>& oldSheet);
// A workbook is about to close: WorkbookBeforeClose and BeforeClose (their
// Cancel argument is passed and its answer ignored).
void FireBeforeClose(const std::shared_ptr<Workbook>& book);
// A sheet (a chart sheet among them) was added: WorkbookNewSheet and NewSheet.
void FireNewSheet(const std::shared_ptr<Sheet>& sheet);

// WorkbookActivate of the application for the active workbook alone, as a
// person's click on it fires (EventAfterReject).
void FireWorkbookActivate();

// The active book and its active sheet now, for FireActivation.
struct ActiveNow {
    std::shared_ptr<Workbook> book;
    std::shared_ptr<Sheet> sheet;
};
ActiveNow Active();

}  // namespace standin
