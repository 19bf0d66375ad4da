// A client of the VexaMember member-card service (docs/protocol.md), base class library only.
//
//   mono VexaMemberClient.exe [--host H] [--port P] [--timeout S] write CARDNO
//   mono VexaMemberClient.exe [--host H] [--port P] [--timeout S] read [--pin]
//   mono VexaMemberClient.exe [--host H] [--port P] [--timeout S] send XML
//
// An answer prints its fields on standard output, one NAME=value line each; a
// line for the hotel's own log goes to standard error (never the PIN).
// Exit status, as vexa-request's: 0 answered 200, 1 no connection (or it broke
// during the answer), 2 not performed (closed without an answer), 3 refused
// (reset), 4 answered 500 (performed and failed), 5 no answer in time, 6 usage.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Net.Sockets;
using System.Security;
using System.Text;
using System.Xml;

public enum MemberStatus { Answered = 0, NoConnection = 1, Broken = 1, NotPerformed = 2, Refused = 3, Failed = 4, NoAnswer = 5 }

// What came of one request: the status, in words for the log, the answer's fields if any.
public sealed class MemberOutcome {
  public MemberStatus Status { get; }
  public string Why { get; }
  public IDictionary<string, string> Answer { get; }

  public MemberOutcome(MemberStatus status, string why, IDictionary<string, string> answer = null) {
    Status = status;
    Why = why;
    Answer = answer ?? new Dictionary<string, string>();
  }
}

public sealed class VexaMemberClient {
  // One card operation holds the reader for under a second; a PIN entry holds
  // it up to the pad's 20 s. Requests queued before this one add their own time.
  public static readonly TimeSpan Timeout = TimeSpan.FromSeconds(30);
  public static readonly TimeSpan TimeoutWithPin = TimeSpan.FromSeconds(60);

  readonly string host;
  readonly int port;

  public VexaMemberClient(string host, int port) {
    this.host = host;
    this.port = port;
  }

  // Children are read by position: 0 unused, 1 the card number, 2-4 texts.
  public static string WriteRequest(string cardNo) {
    return "<Request type=\"WriteMemberCard\"><RequestID/><CardNo>" + SecurityElement.Escape(cardNo) +
           "</CardNo><Text1/><Text2/><Text3/></Request>";
  }

  public static string ReadRequest(bool pin) {
    return "<Request type=\"ReadMemberCard\"><RequestID/><NeedPassword>" + (pin ? 1 : 0) + "</NeedPassword></Request>";
  }

  // One request on its own connection: UTF-8 and a NUL out, up to a NUL back.
  public MemberOutcome Exchange(string request, TimeSpan timeout) {
    var clock = Stopwatch.StartNew();
    var received = new MemoryStream();
    bool complete = false;
    using (var socket = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp)) {
      try {
        var connecting = socket.BeginConnect(host, port, null, null);
        if (!connecting.AsyncWaitHandle.WaitOne(timeout))
          return new MemberOutcome(MemberStatus.NoAnswer, "no connection within " + timeout.TotalSeconds + " s");
        socket.EndConnect(connecting);
        byte[] text = Encoding.UTF8.GetBytes(request);
        byte[] frame = new byte[text.Length + 1];  // ends with the NUL
        text.CopyTo(frame, 0);
        socket.Send(frame);
        var buffer = new byte[4096];
        while (!complete) {
          // One deadline for the whole request, however the answer arrives.
          var left = timeout - clock.Elapsed;
          if (left <= TimeSpan.Zero) throw new SocketException((int)SocketError.TimedOut);
          socket.ReceiveTimeout = Math.Max(1, (int)left.TotalMilliseconds);
          int n = socket.Receive(buffer);
          if (n == 0) break;
          int nul = Array.IndexOf(buffer, (byte)0, 0, n);
          complete = nul >= 0;
          received.Write(buffer, 0, complete ? nul : n);
        }
      } catch (SocketException e) {
        switch (e.SocketErrorCode) {
          case SocketError.TimedOut:
          case SocketError.WouldBlock:
            // Given up: a reset tells the service, which then starts no card operation
            // (and no PIN entry) for this request if it has not begun yet.
            if (socket.Connected) socket.LingerState = new LingerOption(true, 0);
            return new MemberOutcome(MemberStatus.NoAnswer, "no answer within " + timeout.TotalSeconds + " s");
          case SocketError.ConnectionReset:
          case SocketError.ConnectionAborted:
          case SocketError.Shutdown:
            if (received.Length == 0) return new MemberOutcome(MemberStatus.Refused, "the service refused this client (reset)");
            return new MemberOutcome(MemberStatus.Broken, "the connection was reset during the answer");
          default:
            return new MemberOutcome(MemberStatus.NoConnection, "cannot connect to " + host + ":" + port + ": " + e.Message);
        }
      }
    }
    if (received.Length == 0)
      return new MemberOutcome(MemberStatus.NotPerformed,
                               "closed without an answer: the service could not perform the request (its log says why)");
    if (!complete) return new MemberOutcome(MemberStatus.Broken, "the answer ended without its NUL");
    return Parse(received.ToArray());
  }

  public static MemberOutcome Parse(byte[] utf8) {
    XmlElement root;
    try {
      var settings = new XmlReaderSettings { DtdProcessing = DtdProcessing.Prohibit, XmlResolver = null };
      var document = new XmlDocument { XmlResolver = null };
      using (var reader = XmlReader.Create(new MemoryStream(utf8), settings)) document.Load(reader);
      root = document.DocumentElement;
    } catch (XmlException e) {
      return new MemberOutcome(MemberStatus.Broken, "the answer is not XML: " + e.Message);
    }
    var answer = new Dictionary<string, string>();
    foreach (XmlNode child in root.ChildNodes)
      if (child is XmlElement) answer[child.Name] = child.InnerText;
    string code, message;
    answer.TryGetValue("ResultCode", out code);
    answer.TryGetValue("ResultMessage", out message);
    if (root.Name != "DoorResponse") return new MemberOutcome(MemberStatus.Answered, root.Name, answer);
    if (code == "200") return new MemberOutcome(MemberStatus.Answered, "200 " + message, answer);
    return new MemberOutcome(MemberStatus.Failed, code + " " + message + " (the service log says why)", answer);
  }

  public static int Main(string[] argv) {
    var utf8 = new UTF8Encoding(false);
    var output = new StreamWriter(Console.OpenStandardOutput(), utf8) { AutoFlush = true };
    var error = new StreamWriter(Console.OpenStandardError(), utf8) { AutoFlush = true };
    string host = "127.0.0.1";
    int port = 8883;
    TimeSpan? timeout = null;
    int i = 0;
    for (; i < argv.Length && argv[i].StartsWith("--", StringComparison.Ordinal); i += 2) {
      if (i + 1 >= argv.Length) return Usage(error, argv[i] + " needs a value");
      string value = argv[i + 1];
      double seconds;
      switch (argv[i]) {
        case "--host": host = value; break;
        case "--port":
          if (!int.TryParse(value, NumberStyles.None, CultureInfo.InvariantCulture, out port) || port < 1 || port > 65535)
            return Usage(error, "bad value for --port: " + value);
          break;
        case "--timeout":
          if (!double.TryParse(value, NumberStyles.Float, CultureInfo.InvariantCulture, out seconds) || !(seconds > 0))
            return Usage(error, "bad value for --timeout: " + value);
          timeout = TimeSpan.FromSeconds(seconds);
          break;
        default: return Usage(error, "unknown option " + argv[i]);
      }
    }
    int left = argv.Length - i;
    string what, request;
    bool pin = false;
    if (left == 2 && argv[i] == "write") {
      what = "WriteMemberCard " + argv[i + 1];
      request = WriteRequest(argv[i + 1]);
    } else if (left >= 1 && argv[i] == "read" && (left == 1 || (left == 2 && argv[i + 1] == "--pin"))) {
      pin = left == 2;
      what = "ReadMemberCard pin=" + (pin ? "yes" : "no");
      request = ReadRequest(pin);
    } else if (left == 2 && argv[i] == "send") {
      what = "request";
      request = argv[i + 1];
    } else {
      return Usage(error, "expected: write CARDNO | read [--pin] | send XML");
    }

    var clock = Stopwatch.StartNew();
    var outcome = new VexaMemberClient(host, port).Exchange(request, timeout ?? (pin ? TimeoutWithPin : Timeout));
    // The hotel's own log: what was asked, what came of it, how long it took.
    string card;
    outcome.Answer.TryGetValue("CardNo", out card);
    error.WriteLine(string.Format(CultureInfo.InvariantCulture, "{0:yyyy-MM-ddTHH:mm:ss} {1}:{2} {3} -> {4}{5} in {6:F3} s",
                                  DateTime.Now, host, port, what, outcome.Why,
                                  string.IsNullOrEmpty(card) ? "" : " card=" + card, clock.Elapsed.TotalSeconds));
    foreach (var field in outcome.Answer) output.WriteLine(field.Key + "=" + field.Value);
    return (int)outcome.Status;
  }

  static int Usage(TextWriter error, string why) {
    error.WriteLine("VexaMemberClient: " + why);
    return 6;
  }
}
