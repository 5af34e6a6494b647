' What the four peers share: the arguments, the clock, the tool's four
' sequences as a script client writes them (late bound, every member by
' name), and the run loop. scripts/bench.sh puts this file before a peer's own
' (open.vbs, create.vbs, format.vbs, close.vbs), which names itself and
' says what happens once, before each run and in the timed run.
'   cscript //nologo <peer> <book> <runs>        "sample vbs-<name> <us>" per run
'   cscript //nologo <peer> <book> 1 <journal>   one run between marks in the journal
' The last line is "done vbs-<name>"; a failing call prints
' "error vbs-<name> ..." and ends the script with exit code 1.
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
    f.WriteLine "mark" & vbTab & what & vbTab & "vbs-" & Name
    f.Close
End Sub

' Wine's cscript stops at a script error without a word: report it instead.
Sub Check(what)
    If Err.Number <> 0 Then
        WScript.Echo "error vbs-" & Name & " " & what & " 0x" & Hex(Err.Number) & " " & Err.Description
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
    Dim window : window = app.Application.Hwnd   ' the window, as the tool learns it
    app.Application.Workbooks.Open book
    Set wb = app.ActiveWorkbook
    Set ws = wb.Worksheets("Sheet1")
    ws.Activate
    app.DisplayAlerts = False
    app.ScreenUpdating = True
    app.Visible = True
End Sub

' The tool's lock on the application's window is a Win32 call a script
' cannot make; the chart peers leave it out.
Sub CreateChart()
    Dim rng, ch
    app.Charts.Add , , 1
    Set rng = ws.Range("A1", "C4")
    Set ch = app.ActiveChart.Location(2, "Sheet1")
    ch.ChartWizard rng, 3, , 2, 1, 1, True, "グラフサンプル", "製品名", "出荷数"
End Sub

Sub FormatChart()
    FormatChartOf ws, app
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

' Leaves the application as the peer found it and quits it.
Sub QuitApplication()
    Set ws = Nothing
    wb.Close False
    Set wb = Nothing
    app.Quit
    Set app = Nothing
End Sub

' The peer's Setup runs once, its Prepare before each run, its Measured is
' the run, its Finish ends the script's application.
Sub Main()
    On Error Resume Next
    Setup
    Check "setup"
    If journal <> "" Then runs = 1
    For i = 1 To runs
        Prepare
        Check "prepare"
        If journal <> "" Then
            Mark "begin"
            Measured
            Check Name
            Mark "end"
        Else
            clock.Pause 20
            t0 = clock.Seconds
            Measured
            t1 = clock.Seconds
            Check Name
            WScript.Echo "sample vbs-" & Name & " " & CLng((t1 - t0) * 1000000)
        End If
    Next
    Finish
    Check "finish"
    WScript.Echo "done vbs-" & Name
End Sub
