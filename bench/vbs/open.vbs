' The tool's "ブックを開く" sequence as a script client runs it: late bound,
' every member by name.
'   cscript //nologo open.vbs <book> <runs>             "sample vbs-open <us>" per run
'   cscript //nologo open.vbs <book> 1 <journal>        one run between marks in the journal
' The last line is "done vbs-open"; a failing call prints "error vbs-open ..."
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
    f.WriteLine "mark" & vbTab & what & vbTab & "vbs-open"
    f.Close
End Sub

' Wine's cscript stops at a script error without a word: report it instead.
Sub Check(what)
    If Err.Number <> 0 Then
        WScript.Echo "error vbs-open " & what & " 0x" & Hex(Err.Number) & " " & Err.Description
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

On Error Resume Next
Set app = CreateObject("Excel.Application")
Check "CreateObject"
OpenBook   ' the first open, on a hidden application just started: not timed
Check "first open"
If journal <> "" Then
    Mark "begin"
    OpenBook
    Check "open"
    Mark "end"
Else
    For i = 1 To runs
        clock.Pause 20
        t0 = clock.Seconds
        OpenBook
        t1 = clock.Seconds
        Check "open"
        WScript.Echo "sample vbs-open " & CLng((t1 - t0) * 1000000)
    Next
End If
Set ws = Nothing
wb.Close False
Set wb = Nothing
app.Quit
Check "quit"
Set app = Nothing
WScript.Echo "done vbs-open"
