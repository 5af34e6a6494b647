' "ブックを開く": each run opens the book again over the one opened before,
' in the visible application, as a person's second pick.
Function Name() : Name = "open" : End Function
Sub Setup()
    StartApplication
    OpenBook   ' the first open, on a hidden application just started
End Sub
Sub Prepare() : End Sub
Sub Measured() : OpenBook : End Sub
Sub Finish() : QuitApplication : End Sub
Main
