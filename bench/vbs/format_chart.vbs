' "チャートの操作" as a script client writes it, late bound, every member by
' name: the benchmark's peers (after common.vbs) and the stand-in's VBScript
' walk (after its own steps) both run this one copy.
Sub FormatChartOf(sheet)
    Dim co, ch
    Set co = sheet.ChartObjects("グラフ 1")
    co.Left = 20
    co.Top = 100
    co.Width = 400
    co.Height = 300
    co.Activate
    Set ch = co.Chart
    ch.PlotArea.Top = 20
    ch.PlotArea.Interior.ColorIndex = -4142
    ch.ChartArea.Font.Size = 12
    ch.ChartTitle.Font.Size = 20
    ch.SeriesCollection(1).Interior.ColorIndex = 35
    ch.SeriesCollection(2).Interior.ColorIndex = 15
End Sub
