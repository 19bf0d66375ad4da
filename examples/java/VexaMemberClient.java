// A client of the VexaMember member-card service (docs/protocol.md), JDK only.
//
//   java VexaMemberClient [--host H] [--port P] [--timeout S] write CARDNO
//   java VexaMemberClient [--host H] [--port P] [--timeout S] read [--pin]
//   java VexaMemberClient [--host H] [--port P] [--timeout S] send XML
//
// An answer prints its fields on standard output, one NAME=value line each; a
// line for the hotel's own log goes to standard error (never the PIN).
// Exit status, as vexa-request's: 0 answered 200, 1 no connection (or it broke
// during the answer), 2 not performed (closed without an answer), 3 refused
// (reset), 4 answered 500 (performed and failed), 5 no answer in time, 6 usage.

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.net.ConnectException;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketException;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.Map;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Element;
import org.w3c.dom.Node;

public final class VexaMemberClient {
  // One card operation holds the reader for under a second; a PIN entry holds
  // it up to the pad's 20 s. Requests queued before this one add their own time.
  static final int TIMEOUT_MS = 30_000;
  static final int TIMEOUT_WITH_PIN_MS = 60_000;

  enum Status {
    ANSWERED(0), NO_CONNECTION(1), BROKEN(1), NOT_PERFORMED(2), REFUSED(3), FAILED(4), NO_ANSWER(5);
    final int exitCode;
    Status(int exitCode) { this.exitCode = exitCode; }
  }

  /** What came of one request: the status, in words for the log, the answer's fields if any. */
  record Outcome(Status status, String why, Map<String, String> answer) {
    static Outcome of(Status status, String why) { return new Outcome(status, why, Map.of()); }
  }

  private final String host;
  private final int port;

  VexaMemberClient(String host, int port) {
    this.host = host;
    this.port = port;
  }

  // Children are read by position: 0 unused, 1 the card number, 2-4 texts.
  static String writeRequest(String cardNo) {
    return "<Request type=\"WriteMemberCard\"><RequestID/><CardNo>" + escape(cardNo)
        + "</CardNo><Text1/><Text2/><Text3/></Request>";
  }

  static String readRequest(boolean pin) {
    return "<Request type=\"ReadMemberCard\"><RequestID/><NeedPassword>" + (pin ? 1 : 0)
        + "</NeedPassword></Request>";
  }

  static String escape(String text) {
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
  }

  /** One request on its own connection: UTF-8 and a NUL out, up to a NUL back. */
  Outcome exchange(String request, int timeoutMs) {
    final long deadline = System.nanoTime() + timeoutMs * 1_000_000L;
    final ByteArrayOutputStream received = new ByteArrayOutputStream();
    boolean complete = false;
    try (Socket socket = new Socket()) {
      try {
        complete = exchangeOn(socket, request, timeoutMs, deadline, received);
      } catch (SocketTimeoutException e) {
        // Given up: a reset tells the service, which then starts no card operation
        // (and no PIN entry) for this request if it has not begun yet.
        if (socket.isConnected()) socket.setSoLinger(true, 0);
        throw e;
      }
    } catch (SocketTimeoutException e) {
      return Outcome.of(Status.NO_ANSWER, "no answer within " + timeoutMs / 1000.0 + " s");
    } catch (ConnectException e) {
      return Outcome.of(Status.NO_CONNECTION, "cannot connect to " + host + ":" + port + ": " + e.getMessage());
    } catch (SocketException e) {
      // A reset (or a write into one): the service's refusal, unless it came mid-answer.
      if (received.size() == 0) return Outcome.of(Status.REFUSED, "the service refused this client (reset)");
      return Outcome.of(Status.BROKEN, "the connection was reset during the answer");
    } catch (IOException e) {
      return Outcome.of(Status.NO_CONNECTION, "cannot connect to " + host + ":" + port + ": " + e);
    }
    if (received.size() == 0)
      return Outcome.of(Status.NOT_PERFORMED,
          "closed without an answer: the service could not perform the request (its log says why)");
    if (!complete) return Outcome.of(Status.BROKEN, "the answer ended without its NUL");
    return parse(received.toByteArray());
  }

  // Sends the request and collects the answer up to its NUL; true when the NUL came.
  private boolean exchangeOn(Socket socket, String request, int timeoutMs, long deadline,
      ByteArrayOutputStream received) throws IOException {
    socket.connect(new InetSocketAddress(host, port), timeoutMs);
    byte[] text = request.getBytes(StandardCharsets.UTF_8);
    byte[] frame = Arrays.copyOf(text, text.length + 1);  // the NUL
    socket.getOutputStream().write(frame);
    InputStream in = socket.getInputStream();
    byte[] buffer = new byte[4096];
    for (;;) {
      // One deadline for the whole request, however the answer arrives.
      long left = (deadline - System.nanoTime()) / 1_000_000L;
      if (left <= 0) throw new SocketTimeoutException();
      socket.setSoTimeout((int) left);
      int n = in.read(buffer);
      if (n < 0) return false;
      for (int i = 0; i < n; ++i) {
        if (buffer[i] == 0) return true;
        received.write(buffer[i]);
      }
    }
  }

  static Outcome parse(byte[] utf8) {
    Element root;
    try {
      DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
      factory.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
      root = factory.newDocumentBuilder().parse(new ByteArrayInputStream(utf8)).getDocumentElement();
    } catch (Exception e) {
      return Outcome.of(Status.BROKEN, "the answer is not XML: " + e.getMessage());
    }
    Map<String, String> answer = new LinkedHashMap<>();
    for (Node n = root.getFirstChild(); n != null; n = n.getNextSibling())
      if (n.getNodeType() == Node.ELEMENT_NODE) answer.put(n.getNodeName(), n.getTextContent());
    String code = answer.getOrDefault("ResultCode", "");
    String message = answer.getOrDefault("ResultMessage", "");
    if (!root.getTagName().equals("DoorResponse")) return new Outcome(Status.ANSWERED, root.getTagName(), answer);
    if (code.equals("200")) return new Outcome(Status.ANSWERED, "200 " + message, answer);
    return new Outcome(Status.FAILED, code + " " + message + " (the service log says why)", answer);
  }

  public static void main(String[] argv) {
    PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true, StandardCharsets.UTF_8);
    PrintStream err = new PrintStream(new FileOutputStream(FileDescriptor.err), true, StandardCharsets.UTF_8);
    String host = "127.0.0.1";
    int port = 8883;
    Integer timeoutMs = null;
    int i = 0;
    try {
      for (; i < argv.length && argv[i].startsWith("--"); i += 2) {
        if (i + 1 >= argv.length) throw new IllegalArgumentException(argv[i] + " needs a value");
        String value = argv[i + 1];
        switch (argv[i]) {
          case "--host" -> host = value;
          case "--port" -> {
            port = Integer.parseInt(value);
            if (port < 1 || port > 65535) throw new IllegalArgumentException("bad value for --port: " + value);
          }
          case "--timeout" -> {
            double seconds = Double.parseDouble(value);
            if (!(seconds > 0)) throw new IllegalArgumentException("bad value for --timeout: " + value);
            timeoutMs = (int) Math.ceil(seconds * 1000);
          }
          default -> throw new IllegalArgumentException("unknown option " + argv[i]);
        }
      }
    } catch (NumberFormatException e) {
      System.exit(usage(err, "bad value for " + argv[i] + ": " + argv[i + 1]));
    } catch (IllegalArgumentException e) {
      System.exit(usage(err, e.getMessage()));
    }
    String[] args = Arrays.copyOfRange(argv, i, argv.length);
    String what;
    String request;
    boolean pin = false;
    if (args.length == 2 && args[0].equals("write")) {
      what = "WriteMemberCard " + args[1];
      request = writeRequest(args[1]);
    } else if (args.length >= 1 && args[0].equals("read")
        && (args.length == 1 || (args.length == 2 && args[1].equals("--pin")))) {
      pin = args.length == 2;
      what = "ReadMemberCard pin=" + (pin ? "yes" : "no");
      request = readRequest(pin);
    } else if (args.length == 2 && args[0].equals("send")) {
      what = "request";
      request = args[1];
    } else {
      System.exit(usage(err, "expected: write CARDNO | read [--pin] | send XML"));
      return;
    }
    if (timeoutMs == null) timeoutMs = pin ? TIMEOUT_WITH_PIN_MS : TIMEOUT_MS;

    long started = System.nanoTime();
    Outcome outcome = new VexaMemberClient(host, port).exchange(request, timeoutMs);
    // The hotel's own log: what was asked, what came of it, how long it took.
    String card = outcome.answer().getOrDefault("CardNo", "");
    err.printf("%s %s:%d %s -> %s%s in %.3f s%n",
        LocalDateTime.now().format(DateTimeFormatter.ofPattern("yyyy-MM-dd'T'HH:mm:ss")), host, port, what,
        outcome.why(), card.isEmpty() ? "" : " card=" + card, (System.nanoTime() - started) / 1e9);
    outcome.answer().forEach((name, value) -> out.println(name + "=" + value));
    System.exit(outcome.status().exitCode);
  }

  static int usage(PrintStream err, String why) {
    err.println("VexaMemberClient: " + why);
    return 6;
  }
}
