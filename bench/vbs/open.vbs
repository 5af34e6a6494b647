' The tool's "ブックを開く" sequence as a script client runs it: late bound,
' every member by name.
'   cscript //nologo open.vbs <book> <runs>             "sample vbs-open <us>" per run
'   cscript //nologo open.vbs <book> 1 <journal>        one run between marks in the journal
' The last line is "done vbs-open": Wine's cscript ends a failing script
' silently, with exit code 0.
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
    f.WriteLine "mark" & vbTab & what & vbTab & "vbs-open"
    f.Close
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

Set app = CreateObject("Excel.Application")
OpenBook   ' the first open, on a hidden application just started: not timed
If journal <> "" Then
    Mark "begin"
    OpenBook
    Mark "end"
Else
    For i = 1 To runs
        clock.Pause 20
        t0 = clock.Seconds
        OpenBook
        t1 = clock.Seconds
        WScript.Echo "sample vbs-open " & CLng((t1 - t0) * 1000000)
    Next
End If
Set ws = Nothing
wb.Close False
Set wb = Nothing
app.Quit
Set app = Nothing
WScript.Echo "done vbs-open"
