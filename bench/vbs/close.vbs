' "エクセルを閉じて終了": the close quits the application, so each run starts
' one of its own and opens the book in it, untimed.
Function Name() : Name = "close" : End Function
Sub Setup() : End Sub
Sub Prepare()
    StartApplication
    OpenBook
End Sub
Sub Measured() : CloseExcel : End Sub
Sub Finish() : End Sub
Main
