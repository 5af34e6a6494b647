' "ƒ`ƒƒ[ƒg‚Ì‘€ì": run again and again on the chart one creation made.
Function Name() : Name = "format" : End Function
Sub Setup()
    StartApplication
    OpenBook
    CreateChart
End Sub
Sub Prepare() : End Sub
Sub Measured() : FormatChart : End Sub
Sub Finish() : QuitApplication : End Sub
Main
