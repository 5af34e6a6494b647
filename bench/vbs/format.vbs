' The tool's "チャートの操作" sequence as a script client runs it: late bound,
' every member by name, run again and again on the chart one creation made.
' The tool's lock on the application's window is left out, as in create.vbs.
'   cscript //nologo format.vbs <book> <runs>           "sample vbs-format <us>" per run
'   cscript //nologo format.vbs <book> 1 <journal>      one run between marks in the journal
' The last line is "done vbs-format"; a failing call prints "error vbs-format ..."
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
    f.WriteLine "mark" & vbTab & what & vbTab & "vbs-format"
    f.Close
End Sub

' Wine's cscript stops at a script error without a word: report it instead.
Sub Check(what)
    If Err.Number <> 0 Then
        WScript.Echo "error vbs-format " & what & " 0x" & Hex(Err.Number) & " " & Err.Description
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

Sub CreateChart()
    Dim rng, ch
    app.Charts.Add , , 1
    Set rng = ws.Range("A1", "C4")
    Set ch = app.ActiveChart.Location(2, "Sheet1")
    ch.ChartWizard rng, 3, , 2, 1, 1, True, "グラフサンプル", "製品名", "出荷数"
End Sub

Sub FormatChart()
    Dim co, ch
    Set co = ws.ChartObjects("グラフ 1")
    co.Left = 20
    co.Top = 100
    co.Width = 400
    co.Height = 300
    co.Activate
    Set ch = app.ActiveChart
    ch.PlotArea.Top = 20
    ch.PlotArea.Interior.ColorIndex = -4142
    ch.ChartArea.Font.Size = 12
    ch.ChartTitle.Font.Size = 20
    ch.SeriesCollection(1).Interior.ColorIndex = 35
    ch.SeriesCollection(2).Interior.ColorIndex = 15
End Sub

On Error Resume Next
Set app = CreateObject("Excel.Application")
Check "CreateObject"
OpenBook
Check "open"
CreateChart
Check "create"
If journal <> "" Then
    Mark "begin"
    FormatChart
    Check "format"
    Mark "end"
Else
    For i = 1 To runs
        clock.Pause 20
        t0 = clock.Seconds
        FormatChart
        t1 = clock.Seconds
        Check "format"
        WScript.Echo "sample vbs-format " & CLng((t1 - t0) * 1000000)
    Next
End If
Set ws = Nothing
wb.Close False
Set wb = Nothing
app.Quit
Check "quit"
Set app = Nothing
WScript.Echo "done vbs-format"
