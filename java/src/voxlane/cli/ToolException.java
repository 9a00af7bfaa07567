package voxlane.cli;

/** A failure the tool reports as one line and a non-zero exit code. */
final class ToolException extends Exception {
    private static final long serialVersionUID = 1L;
    final int exitCode;

    ToolException(String message) {
        this(message, 1);
    }

    ToolException(String message, int exitCode) {
        super(message);
        this.exitCode = exitCode;
    }
}
