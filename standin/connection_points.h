// Connection points of the Application, Workbook and Worksheet objects. The
// advise lists live in the model, so any wrapper of the same workbook finds
// the connections made through another.
#pragma once

#include <ocidl.h>
#include <wrl/client.h>

#include "standin/dispatch.h"

namespace standin {

Microsoft::WRL::ComPtr<IConnectionPoint> NewConnectionPoint(Object* container);

}  // namespace standin
