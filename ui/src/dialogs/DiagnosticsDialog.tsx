import { bridge, state } from "../app";
import { shell } from "../bridge";
import { clearCacheInDialog, diagnosedGame, saveSupportFile, switchRenderer } from "../flows/diagnostics";
import { verifyRepair } from "../flows/gamePage";
import { MB } from "../model/format";
import { IconCheck, Spinner } from "../components/icons";
import { ErrorBanner } from "../components/Notices";
import { RadioCards } from "../components/RadioCards";
import { Modal } from "./Modal";

const RENDERERS = [
  { id: "auto", title: "Auto-Detect", note: "Recommended" },
  { id: "d3d9", title: "Native DirectX 9", note: "Fixes Black Screen" },
  { id: "dxvk", title: "Vulkan (DXVK)", note: "High FPS on Modern GPU" },
] as const;

type Renderer = (typeof RENDERERS)[number]["id"];

function Check({ label, ok, yes, no }: { label: string; ok: boolean | undefined; yes: string; no: string }) {
  return (
    <div class="check-row">
      <span>{label}</span>
      <span class={ok ? "ok" : "bad"}>{ok ? yes : no}</span>
    </div>
  );
}

export function DiagnosticsDialog() {
  const d = state.diagnostics;
  const report = d.report.value;
  const busy = d.busy.value;
  const close = () => (state.view.diagnosticsOpen.value = false);
  const mode = (report?.rendererMode ?? "auto") as Renderer;
  return (
    <Modal label="Pre-Launch Diagnostics & Compatibility" onClose={close} wide>
      <div class="dialog-body">
        <h2 class="dialog-title">Pre-Launch Diagnostics &amp; Compatibility</h2>
        <p class="muted">Fix Black Screen, DirectX Init Errors, and Corrupted Shader Caches</p>
        {d.fixMessage.value && <div class="fix-message"><IconCheck size={16} /> {d.fixMessage.value}</div>}
        <ErrorBanner />
        {!report && busy && <div class="center"><Spinner size={26} /></div>}
        {report && (
          <>
            <h3 class="section-caption">System Runtime &amp; DirectX Check</h3>
            <div class="checks">
              <Check label="DirectX 9c" ok={report.d3d9CompilerPresent} yes="Detected" no="Missing D3DX9" />
              <Check label="Vulkan Driver" ok={report.vulkanSupported} yes="Supported" no="Not detected" />
              <Check label="VC++ Runtime" ok={report.vcRuntimePresent} yes="Installed" no="Not found" />
            </div>
            <h3 class="section-caption">Graphics Renderer Backend</h3>
            <RadioCards class="renderers" label="Graphics Renderer Backend" choices={RENDERERS} value={mode} disabled={busy}
              onChoose={(id) => switchRenderer(state, bridge, id)} />
            <h3 class="section-caption">Clear Shader &amp; Game Cache</h3>
            <div class="cache-row">
              <span>{report.cacheFilesCount ?? 0} files · {((report.cacheSizeBytes ?? 0) / MB).toFixed(2)} MB</span>
              <button type="button" class="button small" disabled={busy} onClick={() => clearCacheInDialog(state, bridge)}>Clear Cache</button>
            </div>
          </>
        )}
      </div>
      <div class="dialog-foot">
        <button type="button" class="button foot-start" disabled={busy} onClick={() => saveSupportFile(state, shell.saveSupportFile)}>
          Save support file
        </button>
        <button type="button" class="button" onClick={() => { const gameId = diagnosedGame(state); close(); void verifyRepair(state, bridge, gameId); }}>
          Verify / Repair Files
        </button>
        <button type="button" class="button primary" onClick={close}>Done</button>
      </div>
    </Modal>
  );
}
