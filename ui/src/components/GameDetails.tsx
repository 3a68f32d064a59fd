import { IconWindows, KivoLogo } from "./icons";

const REQUIREMENTS: Array<[string, string, string]> = [
  ["OS", "Windows 10 64-bit", "Windows 11 64-bit"],
  ["OS ARCHITECTURE", "x64", "x64"],
  ["CPU", "Intel Core i5-4460 / AMD FX-6300", "Intel Core i7-8700 / AMD Ryzen 5 3600"],
  ["MEMORY", "8 GB RAM", "16 GB RAM"],
  ["GPU", "GeForce GTX 960 / Radeon R9 280", "GeForce RTX 2060 / Radeon RX 5700"],
];

// What the game page says about the game below its actions: platforms, system requirements, the studio.
export function GameDetails() {
  return (
    <>
      <section class="info-block">
        <h3>Platform Availability</h3>
        <div class="platform-row"><IconWindows size={16} /> Windows</div>
      </section>

      <section class="info-block">
        <h3>System Requirements</h3>
        <div class="tabs" role="tablist"><span role="tab" aria-selected="true" class="tab active">WINDOWS</span></div>
        <table class="requirements">
          <thead>
            <tr><th /><th>Minimum Specs <small>30 FPS</small></th><th>Recommended Specs <small>60 FPS</small></th></tr>
          </thead>
          <tbody>
            {REQUIREMENTS.map(([name, min, rec]) => (
              <tr key={name}><th scope="row">{name}</th><td>{min}</td><td>{rec}</td></tr>
            ))}
          </tbody>
        </table>
      </section>

      <section class="info-block">
        <h3>Additional Details</h3>
        <dl class="details">
          <div><dt>WEBSITE</dt><dd>kivogames.example</dd></div>
          <div><dt>DEVELOPER</dt><dd class="company"><KivoLogo size={22} /><span>KIVO<br />GAMES</span></dd></div>
          <div><dt>PUBLISHER</dt><dd class="company"><KivoLogo size={22} /><span>KIVO<br />GAMES</span></dd></div>
          <div><dt>RELEASE DATE</dt><dd>March 14, 2024</dd></div>
        </dl>
      </section>
    </>
  );
}
