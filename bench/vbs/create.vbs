' "ƒ`ƒƒ[ƒgì¬": each run makes the first chart of a freshly opened book.
Function Name() : Name = "create" : End Function
Sub Setup() : StartApplication : End Sub
Sub Prepare() : OpenBook : End Sub
Sub Measured() : CreateChart : End Sub
Sub Finish() : QuitApplication : End Sub
Main
