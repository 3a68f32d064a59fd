// A failure reply is a LauncherError object ({kind, message}) or the dispatcher's plain text.
export function errorText(e: unknown): string {
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string")
    return (e as { message: string }).message;
  return String(e);
}
