' An independent client of the stand-in: Wine's own VBScript engine walks
' open, chart, format and quit by name through CreateObject, and checks what
' it reads back. Wine's cscript reports no script error and stops at the
' first one, so the script prints its own verdict line.
Option Explicit
Dim failures, path, xl, wb, sh, added, ch, co, ac, missing
failures = 0
path = WScript.Arguments(0)

Sub Report(what)
    WScript.Echo "STANDIN-VBS: " & what
    failures = failures + 1
End Sub

Sub Step(what)
    If Err.Number <> 0 Then
        Report "error 0x" & Hex(Err.Number) & " at " & what
        Err.Clear
    End If
End Sub

Sub Expect(what, got, want)
    Step what
    If got <> want Then Report what & ": got " & got & ", want " & want
End Sub

On Error Resume Next

' Open workbook
Set xl = CreateObject("Excel.Application")
Step "CreateObject"
Expect "hidden when started by COM", xl.Visible, False
xl.ScreenUpdating = False
Expect "macro security at the start", xl.AutomationSecurity, 1
xl.AutomationSecurity = 2
Set wb = xl.Workbooks.Open(path)
Step "Workbooks.Open"
xl.AutomationSecurity = 1
Expect "macro security put back", xl.AutomationSecurity, 1
Expect "workbook name", wb.Name, "sample.xls"
Expect "active workbook", xl.ActiveWorkbook.Name, "sample.xls"
Set sh = wb.Worksheets("Sheet1")
Step "Worksheets"
sh.Activate
Expect "A2", sh.Range("A2").Value, "りんご"
Expect "C1", sh.Range("C1").Value, "大阪"
Expect "C4", sh.Range("C4").Value, 60
xl.DisplayAlerts = False
xl.ScreenUpdating = True
xl.Visible = True
Expect "visible", xl.Visible, True

' Create chart, on the chart sheet the workbook's own Charts.Add returns
Expect "sheet name", sh.Name, "Sheet1"
Set added = wb.Charts.Add(, , 1)
Step "Charts.Add"
Expect "chart sheets after Add", wb.Charts.Count, 1
Expect "the chart Add returns", added.Name, wb.Charts(1).Name
Set ch = added.Location(2, sh.Name)
Step "Location"
Expect "chart sheets after Location", wb.Charts.Count, 0
ch.ChartWizard sh.Range("A1", "C4"), 3, , 2, 1, 1, True, "グラフサンプル", "製品名", "出荷数"
Step "ChartWizard"
Expect "series", ch.SeriesCollection.Count, 2
Expect "series 1", ch.SeriesCollection(1).Name, "東京"
Expect "title", ch.ChartTitle.Text, "グラフサンプル"

' Format chart: the sequence the benchmark's peers run too
' (bench/vbs/format_chart.vbs, put after this file at build time).
FormatChartOf sh
Step "format"
Set co = sh.ChartObjects("グラフ 1")
Set ac = co.Chart
Expect "left", co.Left, 20
Expect "top", co.Top, 100
Expect "width", co.Width, 400
Expect "height", co.Height, 300
Expect "plot area top", ac.PlotArea.Top, 20
Expect "plot area fill", ac.PlotArea.Interior.ColorIndex, -4142
Expect "chart area font", ac.ChartArea.Font.Size, 12
Expect "title font", ac.ChartTitle.Font.Size, 20
Expect "series 1 colour", ac.SeriesCollection(1).Interior.ColorIndex, 35
Expect "series 2 colour", ac.SeriesCollection(2).Interior.ColorIndex, 15

'' Variables reach the server by reference (VT_BYREF | VT_VARIANT).
Dim second, sheetName
second = 2
sheetName = "Sheet1"
Expect "series by a variable", ac.SeriesCollection(second).Interior.ColorIndex, 15
Expect "sheet by a variable", wb.Worksheets(sheetName).Name, "Sheet1"

' A series that is not there fails with the application's code 0x800A03EC,
' which VBScript shows as its error 1004.
Set missing = ac.SeriesCollection(3)
If Err.Number <> 1004 Then Report "SeriesCollection(3) gave 0x" & Hex(Err.Number)
Err.Clear

' Close and exit
wb.Close False
Step "Close"
Expect "workbooks after Close", xl.Workbooks.Count, 0
xl.Quit
Step "Quit"
Set missing = Nothing
Set added = Nothing
Set ac = Nothing
Set co = Nothing
Set ch = Nothing
Set sh = Nothing
Set wb = Nothing
Set xl = Nothing

If failures = 0 Then
    WScript.Echo "STANDIN-VBS: PASS"
Else
    WScript.Echo "STANDIN-VBS: FAIL (" & failures & ")"
End If
