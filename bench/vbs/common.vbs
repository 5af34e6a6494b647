' What the four peers share: the arguments, the clock, the event sinks, the
' tool's four sequences as a script client writes them (late bound, every
' member by name), and the run loop. scripts/bench.sh puts this file before a
' peer's own (open.vbs, create.vbs, format.vbs, close.vbs), which names itself
' and says what happens once, before each run and in the timed run.
'   cscript //nologo <peer> <book> <runs> sinks|nosinks            "sample <peer> <us>" per run
'   cscript //nologo <peer> <book> 1 sinks|nosinks <journal>       one run between marks in the journal,
'                                                                  and "rpc <peer> <kind> <n>" of it
' <peer> is vbs-<name> without sinks, vbs-sinks-<name> with them. The last
' line is "done <peer>"; a failing call prints "error <peer> ..." and ends
' the script with exit code 1.
Option Explicit
Dim book, runs, withSinks, journal, clock, sinks, app, wb, ws, appSink, bookSink, sheetSink, i, t0, t1
book = WScript.Arguments(0)
runs = CLng(WScript.Arguments(1))
withSinks = WScript.Arguments(2) = "sinks"
journal = ""
If WScript.Arguments.Count > 3 Then journal = WScript.Arguments(3)
Set clock = CreateObject("XlBench.Clock")
If withSinks Then Set sinks = CreateObject("XlBench.Sinks")
Set appSink = Nothing
Set bookSink = Nothing
Set sheetSink = Nothing

Function Peer()
    If withSinks Then Peer = "vbs-sinks-" & Name Else Peer = "vbs-" & Name
End Function

' With sinks, the peer advises one where the tool's handles advise theirs:
' on the application it starts, the workbook and the worksheet it binds
' (XlBench.Sinks advises for it: Wine's cscript cannot). Each answers every
' event with S_OK, as the tool's do.
Function Advise(object, events)
    If withSinks Then Set Advise = sinks.Advise(object, events) Else Set Advise = Nothing
End Function

' The connection's unadvise, whatever it answers (a closed workbook has
' dropped its connections), as the tool's Disconnect; nothing when none.
Function Unadvised(connection)
    Dim r
    If Not connection Is Nothing Then r = connection.Unadvise
    Set Unadvised = Nothing
End Function

Sub StartApplication()
    Set app = CreateObject("Excel.Application")
    Set appSink = Advise(app, "{00024413-0000-0000-C000-000000000046}")
End Sub

Sub Mark(what)
    Dim f
    Set f = CreateObject("Scripting.FileSystemObject").OpenTextFile(journal, 8, True)
    f.WriteLine "mark" & vbTab & what & vbTab & Peer
    f.Close
End Sub

' Wine's cscript stops at a script error without a word: report it instead.
Sub Check(what)
    If Err.Number <> 0 Then
        WScript.Echo "error " & Peer & " " & what & " 0x" & Hex(Err.Number) & " " & Err.Description
        WScript.Quit 1
    End If
End Sub

' The tool's order: the window read, the sheet let go, the book closed
' and let go; the file's name looked up among the open workbooks (none
' of that name: the look-up fails), the macro security put to ByUI for the
' Open and back, the book the Open answered activated, it and its sheet
' bound.
Sub OpenBook()
    Dim a, books, window, found, security
    Set a = app.Application
    window = a.Hwnd   ' the window, as the tool learns it
    app.ScreenUpdating = False
    If a.Visible Then
        Set sheetSink = Unadvised(sheetSink)
        Set ws = Nothing
        wb.Close False
    End If
    Set bookSink = Unadvised(bookSink)
    Set wb = Nothing
    Set books = a.Workbooks
    On Error Resume Next
    Set found = books(Mid(book, InStrRev(book, "\") + 1))
    Err.Clear
    On Error GoTo 0
    security = a.AutomationSecurity
    a.AutomationSecurity = 2
    Set wb = books.Open(book)
    a.AutomationSecurity = security
    wb.Activate
    Set bookSink = Advise(wb, "{00024412-0000-0000-C000-000000000046}")
    Set ws = wb.Worksheets("Sheet1")
    Set sheetSink = Advise(ws, "{00024411-0000-0000-C000-000000000046}")
    ws.Activate
    app.ScreenUpdating = True
    window = a.Hwnd   ' the tool's book's window, now active
    app.Visible = True
End Sub

' The chart commands activate the tool's workbook and its sheet first, as
' the tool does, and read the window of that workbook, now active. The
' tool's lock on that window is a Win32 call a script cannot make; the
' chart peers leave it out.
Sub ActivateToolSheet()
    Dim window
    wb.Activate
    ws.Activate
    window = app.Hwnd
End Sub

' The chart sheet the tool's workbook's own Charts.Add returns, moved onto
' the tool's sheet by the name the sheet has now, as the tool does.
Sub CreateChart()
    Dim sheetName, rng, added, ch
    ActivateToolSheet
    sheetName = ws.Name
    Set rng = ws.Range("A1", "C4")
    Set added = wb.Charts.Add(, , 1)
    Set ch = added.Location(2, sheetName)
    ch.ChartWizard rng, 3, , 2, 1, 1, True, "グラフサンプル", "製品名", "出荷数"
End Sub

Sub FormatChart()
    ActivateToolSheet
    FormatChartOf ws
End Sub

Sub CloseExcel()
    Dim a
    Set a = app.Application
    If a.Visible Then
        Set sheetSink = Unadvised(sheetSink)
        Set ws = Nothing
        wb.Close False
        Set bookSink = Unadvised(bookSink)
        Set wb = Nothing
    End If
    app.DisplayAlerts = True
    Set a = Nothing
    app.Quit
    Set appSink = Unadvised(appSink)
    Set app = Nothing
End Sub

' Leaves the application as the peer found it and quits it.
Sub QuitApplication()
    Set sheetSink = Unadvised(sheetSink)
    Set ws = Nothing
    wb.Close False
    Set bookSink = Unadvised(bookSink)
    Set wb = Nothing
    app.Quit
    Set appSink = Unadvised(appSink)
    Set app = Nothing
End Sub

' The COM round trips of the script's process in the run, by kind, counted
' by the clock's channel hook: "rpc <peer> <kind> <n>".
Dim tripKinds, tripsBefore(3)
tripKinds = Array("dispatch", "remunknown", "connection", "other")
Sub CountTrips()
    Dim k
    For k = 0 To 3 : tripsBefore(k) = clock.Trips(tripKinds(k)) : Next
End Sub
Sub PrintTrips()
    Dim k
    For k = 0 To 3 : WScript.Echo "rpc " & Peer & " " & tripKinds(k) & " " & (clock.Trips(tripKinds(k)) - tripsBefore(k)) : Next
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
            CountTrips
            Measured
            Check Name
            PrintTrips
            Mark "end"
        Else
            clock.Pause 20
            t0 = clock.Seconds
            Measured
            t1 = clock.Seconds
            Check Name
            WScript.Echo "sample " & Peer & " " & CLng((t1 - t0) * 1000000)
        End If
    Next
    Finish
    Check "finish"
    WScript.Echo "done " & Peer
End Sub
