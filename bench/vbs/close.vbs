' The tool's shutdown ("エクセルを閉じて終了") as a script client runs it: late
' bound, every member by name. The close quits the application, so each run
' starts one of its own and opens the book in it, untimed.
'   cscript //nologo close.vbs <book> <runs>            "sample vbs-close <us>" per run
'   cscript //nologo close.vbs <book> 1 <journal>       one run between marks in the journal
' The last line is "done vbs-close"; a failing call prints "error vbs-close ..."
' and ends the script with exit code 1.
Option Explicit
Dim book, runs, journal, clock, app, wb, ws, i, t0, t1
book = WScript.Arguments(0)
runs = CLng(WScript.Arguments(1))
journal = ""
If WScript.Arguments.Count > 2 Then journal = WScript.Arguments(2)
Set clock = CreateObject("XlBench.Clock")

Sub Mark(what)
    Dim f
    Set f = CreateObject("Scripting.FileSystemObject").OpenTextFile(journal, 8, True)
    f.WriteLine "mark" & vbTab & what & vbTab & "vbs-close"
    f.Close
End Sub

' Wine's cscript stops at a script error without a word: report it instead.
Sub Check(what)
    If Err.Number <> 0 Then
        WScript.Echo "error vbs-close " & what & " 0x" & Hex(Err.Number) & " " & Err.Description
        WScript.Quit 1
    End If
End Sub

Sub OpenBook()
    app.ScreenUpdating = False
    If app.Application.Visible Then
        Set ws = Nothing
        wb.Close False
    End If
    Set wb = Nothing
    app.Application.Workbooks.Open book
    Set wb = app.ActiveWorkbook
    Set ws = wb.Worksheets("Sheet1")
    ws.Activate
    app.DisplayAlerts = False
    app.ScreenUpdating = True
    app.Visible = True
End Sub

Sub CloseExcel()
    Dim a
    Set a = app.Application
    If a.Visible Then
        Set ws = Nothing
        wb.Close False
        Set wb = Nothing
        app.DisplayAlerts = True
    End If
    app.Quit
    Set app = Nothing
End Sub

On Error Resume Next
If journal <> "" Then runs = 1
For i = 1 To runs
    Set app = CreateObject("Excel.Application")
    Check "CreateObject"
    OpenBook
    Check "open"
    If journal <> "" Then
        Mark "begin"
        CloseExcel
        Check "close"
        Mark "end"
    Else
        clock.Pause 20
        t0 = clock.Seconds
        CloseExcel
        t1 = clock.Seconds
        Check "close"
        WScript.Echo "sample vbs-close " & CLng((t1 - t0) * 1000000)
    End If
Next
WScript.Echo "done vbs-close"
